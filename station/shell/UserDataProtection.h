// Protection of small secrets (the demo credentials' password) so that only the same operating-system
// user can restore them. Linux: AES-256-GCM under a random 32-byte key kept in an owner-only file under
// the user's data directory, made once with exclusive create and never replaced. Windows: the system's
// data protection in user scope. Plain C++ so the Windows side builds without Qt; prints nothing.
#ifndef SORVANE_USERDATAPROTECTION_H
#define SORVANE_USERDATAPROTECTION_H

#include <string>
#include <utility>

namespace sorvane {

class UserDataProtection
{
public:
    enum Result {
        Ok = 0,
        ErrArg = -1,     // a NUL byte in the value, or no place for the key
        ErrKey = -2,     // the key cannot be read or made (restoring never makes one)
        ErrCrypto = -3,  // the cipher or the system service failed
        ErrInvalid = -4, // damaged, or protected under another key or by another user
    };

    // The current user's key.
    UserDataProtection();
    // Linux: the key in this file instead of the user's (tests, tools); unused on Windows.
    explicit UserDataProtection(std::string keyPath);

    // Protects plain into *sealed: opaque bytes that only restore() of the same user turns back.
    int protect(const std::string &plain, std::string *sealed) const;
    // Restores a protected value into *plain (the caller overwrites it after use); *plain is left
    // empty on every failure.
    int restore(const std::string &sealed, std::string *plain) const;

    const std::string &keyPath() const { return keyFile; }
    // Linux: "$XDG_DATA_HOME/sorvane/halvo_station/user_data.key" ($HOME/.local/share when unset);
    // Windows: empty, the system keeps the key.
    static std::string defaultKeyPath();

private:
    std::string keyFile;
};

} // namespace sorvane

#endif // SORVANE_USERDATAPROTECTION_H
