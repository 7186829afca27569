// The modal sign-in dialog. It normalises the typed user name, hands name and password to the
// session manager, keeps the form disabled while the worker answers, and turns the result code into
// one line of feedback. When the first-run setup left demo credentials (and the installation allows
// them) it offers to fill them in with one click.
#ifndef SORVANE_LOGINDIALOG_H
#define SORVANE_LOGINDIALOG_H

#include "DemoCredentials.h"
#include "SessionTypes.h"
#include "StationSettings.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvane {

class SessionManager;

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    // The settings beside the running program.
    explicit LoginDialog(SessionManager *manager, QWidget *parent = nullptr);
    LoginDialog(SessionManager *manager, const StationSettings &settings, QWidget *parent = nullptr);

    // The name as it is sent: trimmed, and cut before the first "@" unless the "@" leads.
    static QString normalizedName(const QString &typed);
    // The feedback line for a refused sign-in; accountState (ORVIK_AUTH_DIR_STATE_*) names what the
    // domain must see to first when it refused a right password.
    static QString hintForCode(int code, int accountState = 0);

    void setBusy(bool busy);

private Q_SLOTS:
    void onSubmit();
    // The answer to this dialog's own request.
    void onAuthenticated(const sorvane::LoginResult &result);

private:
    void fillDemo();

    SessionManager *manager;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QPushButton *loginButton = nullptr;
    QLabel *hintLabel = nullptr;
    // Read once at construction; its password is overwritten when the dialog goes.
    DemoCredentials demo;
};

} // namespace sorvane

#endif // SORVANE_LOGINDIALOG_H
