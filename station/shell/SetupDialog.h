// The first-run dialog that creates the first administrator. It checks the password against the
// station's own rule before sending anything, asks the session manager to create the account, and
// after a success leaves the demo credentials for the login dialog (unless the installation turned
// them off). Rejected by closing it or by Escape; it has no cancel button.
#ifndef SORVANE_SETUPDIALOG_H
#define SORVANE_SETUPDIALOG_H

#include "Outcome.h"
#include "StationSettings.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvane {

class SessionManager;

class SetupDialog : public QDialog
{
    Q_OBJECT

public:
    // The settings beside the running program.
    explicit SetupDialog(SessionManager *manager, QWidget *parent = nullptr);
    SetupDialog(SessionManager *manager, const StationSettings &settings, QWidget *parent = nullptr);
    ~SetupDialog() override;

Q_SIGNALS:
    // The answer to this dialog's request, before the dialog acts on it.
    void adminCreated(const sorvane::Outcome &outcome);

private Q_SLOTS:
    void onSubmit();

private:
    void onAdminCreated(const Outcome &outcome);
    void forgetSubmitted();

    SessionManager *manager;
    StationSettings settings;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *confirmEdit = nullptr;
    QPushButton *createButton = nullptr;
    QLabel *hintLabel = nullptr;
    // What the pending request sent: the demo credentials are written from these, not from the
    // fields, which stay editable while the request runs.
    bool pending = false;
    QString sentName;
    QString sentPassword;
};

} // namespace sorvane

#endif // SORVANE_SETUPDIALOG_H
