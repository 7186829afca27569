// The demo credentials that the first-run setup leaves for the login dialog's one-click fill:
// "demo_credentials.ini" in the program directory (INI, group "admin"). "admin/user" holds the first
// administrator's name and "admin/passwordProtected" the Base64 of his password protected for this
// operating-system user; the password itself is never written. A clear "admin/password" of older
// files is still read, and replaced by its protected form (dropped when it cannot be protected).
#ifndef SORVANE_DEMOCREDENTIALS_H
#define SORVANE_DEMOCREDENTIALS_H

#include <QString>

namespace sorvane {

class UserDataProtection;

class DemoCredentials
{
public:
    DemoCredentials() = default;
    ~DemoCredentials() { wipe(); }
    DemoCredentials(const DemoCredentials &) = delete;
    DemoCredentials &operator=(const DemoCredentials &) = delete;
    DemoCredentials(DemoCredentials &&other) noexcept;
    DemoCredentials &operator=(DemoCredentials &&other) noexcept;

    // Reads the file once: an unreadable file, a missing key or a password that does not restore
    // (another key or user, a damaged value) leaves that value empty.
    static DemoCredentials read(const QString &filePath, const UserDataProtection &protection);
    // Writes the name and the protected password; false when protecting or writing failed (no
    // password is then stored).
    static bool write(const QString &filePath, const QString &user, const QString &password,
                      const UserDataProtection &protection);
    // Deletes the file, for an installation that offers no fill; true when none is left.
    static bool discard(const QString &filePath);

    // Both values present: the login dialog offers the fill.
    bool isComplete() const { return !name.isEmpty() && !secret.isEmpty(); }
    const QString &user() const { return name; }
    const QString &password() const { return secret; }
    // Overwrites the password held here.
    void wipe();

private:
    QString name;
    QString secret;
};

} // namespace sorvane

#endif // SORVANE_DEMOCREDENTIALS_H
