// The modal dialog in which the signed-in local user chooses a new password: current password,
// new password and its confirmation. The station's setup rule is checked first, then the library's
// policy and its refusal of the current and the initial password; the library's answer is the
// hint. Opened by the login gate when the password must be changed (cancelling it signs out there)
// and from the session card at any time.
#ifndef SORVANE_CHANGEPASSWORDDIALOG_H
#define SORVANE_CHANGEPASSWORDDIALOG_H

#include "Outcome.h"
#include "StationSettings.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvane {

class SessionManager;

class ChangePasswordDialog : public QDialog
{
    Q_OBJECT

public:
    // required: the account may not work before the change, and the current password may stay
    // empty, as the library allows while a change is required.
    ChangePasswordDialog(SessionManager *manager, const StationSettings &settings, bool required,
                         QWidget *parent = nullptr);
    ~ChangePasswordDialog() override;

    // The feedback line for a refusal.
    static QString hintFor(const Outcome &outcome);

Q_SIGNALS:
    // The answer to this dialog's request, before the dialog acts on it.
    void passwordAnswered(const sorvane::Outcome &outcome);

private Q_SLOTS:
    void onSubmit();

private:
    void onPasswordChanged(const Outcome &outcome);
    void setBusy(bool busy);
    void clearPasswords();

    SessionManager *manager;
    QString example;
    bool required;
    QLineEdit *currentEdit = nullptr;
    QLineEdit *newEdit = nullptr;
    QLineEdit *confirmEdit = nullptr;
    QPushButton *submitButton = nullptr;
    QLabel *hintLabel = nullptr;
    bool pending = false;
};

} // namespace sorvane

#endif // SORVANE_CHANGEPASSWORDDIALOG_H
