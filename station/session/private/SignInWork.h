// Sign-in and the session's life: the first administrator, sign-in, unlock, the periodic
// validation, the password change and the sign-out. Each runs on the worker thread and answers its
// request; the session it opens or ends is the core's.
#ifndef SORVANE_SIGNINWORK_H
#define SORVANE_SIGNINWORK_H

#include "SecretText.h"
#include "SessionAnswers.h"

#include <QString>

namespace sorvane {

class AuthWorker;

class SignInWork
{
public:
    explicit SignInWork(AuthWorker &worker) : core(worker) {}
    SignInWork(const SignInWork &) = delete;
    SignInWork &operator=(const SignInWork &) = delete;

    // The first administrator, made by the station itself.
    Outcome createAdmin(const QString &username, const SecretText &password);
    // The signed-in user's password. An empty current password is passed as absent: the library
    // allows that only while a change is required.
    Outcome changePassword(const SecretText &current, const SecretText &fresh, const SecretText &confirm);
    // The held session continued under the same user; with code 0 its rights.
    LoginResult verifyUnlock(const SecretText &password);
    // A sign-in: the session it opened is held from now on, the one held before is ended.
    LoginResult authenticate(const QString &username, const SecretText &password);
    // extend: someone worked since the validation before, so the session moves on by its timeout;
    // otherwise it is only looked at and runs out at its expiry.
    SessionCheck validate(bool extend);
    // Ends the held session, if any, LOGOUT written.
    void logout();

private:
    AuthWorker &core;
};

} // namespace sorvane

#endif // SORVANE_SIGNINWORK_H
