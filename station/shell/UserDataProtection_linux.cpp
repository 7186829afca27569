// UserDataProtection on Linux: the sealing itself is the secret box of the authentication library
// (AES-256-GCM, key file created owner-only with exclusive create and never replaced); this side
// adds where the user's key lives and makes its directory owner-only.
#include "UserDataProtection.h"

#include <secret_box.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

namespace {

constexpr char kKeyDir[] = "/sorvane/halvo_station";
constexpr char kKeyName[] = "/user_data.key";

std::string homeDirectory()
{
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd *pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : std::string();
}

// Makes every missing directory of path owner-only; true when path is a directory afterwards.
bool makeDirectories(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int fromSecretCode(int code)
{
    switch (code) {
    case kSecretOk: return UserDataProtection::Ok;
    case kSecretErrArg: return UserDataProtection::ErrArg;
    case kSecretErrKey: return UserDataProtection::ErrKey;
    case kSecretErrCrypto: return UserDataProtection::ErrCrypto;
    default: return UserDataProtection::ErrInvalid;
    }
}

bool holdsNul(const std::string &s)
{
    return s.find('\0') != std::string::npos;
}

} // namespace

UserDataProtection::UserDataProtection() : keyFile(defaultKeyPath()) {}

UserDataProtection::UserDataProtection(std::string keyPath) : keyFile(std::move(keyPath)) {}

std::string UserDataProtection::defaultKeyPath()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    std::string base = data != nullptr && data[0] == '/' ? std::string(data) : std::string();
    if (base.empty()) {
        const std::string home = homeDirectory();
        if (home.empty())
            return std::string();
        base = home + "/.local/share";
    }
    return base + kKeyDir + kKeyName;
}

int UserDataProtection::protect(const std::string &plain, std::string *sealed) const
{
    if (sealed == nullptr || keyFile.empty() || holdsNul(plain))
        return ErrArg;
    const size_t slash = keyFile.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(keyFile.substr(0, slash)))
        return ErrKey;
    return fromSecretCode(secret_protect(keyFile.c_str(), plain.c_str(), sealed));
}

int UserDataProtection::restore(const std::string &sealed, std::string *plain) const
{
    if (plain == nullptr)
        return ErrArg;
    plain->clear();
    if (keyFile.empty() || sealed.empty() || holdsNul(sealed))
        return keyFile.empty() ? ErrArg : ErrInvalid;
    // The clear text is always shorter than its sealed form.
    std::vector<char> out(sealed.size() + 1, '\0');
    const int code = secret_unprotect(keyFile.c_str(), sealed.c_str(), out.data(), out.size());
    if (code == kSecretOk)
        plain->assign(out.data(), std::strlen(out.data()));
    OPENSSL_cleanse(out.data(), out.size());
    return fromSecretCode(code);
}

} // namespace sorvane
