// The card of the signed-in user shown in the session overlay: who is signed in, from which account
// source, since when and for how long, which of the seven rights the permission mask grants, and
// the lock, log-out and exit buttons. It only shows what it is given and reports its buttons.
#ifndef SORVANE_SESSIONCARD_H
#define SORVANE_SESSIONCARD_H

#include <orvik_auth.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace sorvane {

// What the card and the side bar show of the signed-in user; signedIn false is the signed-out form.
struct SessionProfile
{
    bool signedIn = false;
    QString username;
    bool domainUser = false;
    quint32 permissions = 0;
    QDateTime loginTime; // invalid: not known
};

class SessionCard : public QWidget
{
    Q_OBJECT

public:
    // The administrator bit of the permission mask.
    static constexpr quint32 kAdminBit = ORVIK_AUTH_PERM_ADMIN;
    static constexpr int kChipCount = 7;

    explicit SessionCard(QWidget *parent = nullptr);

    void setProfile(const SessionProfile &profile);
    // Shows the online time from the profile's login time to now; "--" without a login time.
    void setDuration(const QDateTime &now);

    // The online time of so many whole seconds; a negative count (a clock set back) reads as 0.
    static QString durationText(qint64 seconds);
    // The user's initial for the avatars: the first character upper-cased, "U" for no name.
    static QString initialOf(const QString &username);
    // The rights bit of chip i (0..6) and its name.
    static quint32 chipBit(int i);
    static QString chipName(int i);

Q_SIGNALS:
    void lockRequested();
    // The signed-in local user asks for a new password; a directory user's card has no such button.
    void changePasswordRequested();
    void logoutRequested();
    void exitRequested();

private:
    QLabel *avatar = nullptr;
    QLabel *userName = nullptr;
    QLabel *accountType = nullptr;
    QLabel *role = nullptr;
    QLabel *loginTimeValue = nullptr;
    QLabel *durationValue = nullptr;
    QList<QLabel *> chips;
    QPushButton *changePasswordButton = nullptr;
    QDateTime loginTime;
};

} // namespace sorvane

#endif // SORVANE_SESSIONCARD_H
