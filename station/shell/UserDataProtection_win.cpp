// UserDataProtection on Windows: the system's data protection in the scope of the current user, so
// another account or another machine cannot restore the value. No key file.
#include "UserDataProtection.h"

#include <secret_dpapi.h>

#include <windows.h>

#include <vector>

namespace sorvane {

namespace {

// Binds every protected value to this use.
constexpr unsigned char kEntropy[] = "halvo-user-data-v1";

void wipe(std::vector<unsigned char> &v)
{
    if (!v.empty())
        SecureZeroMemory(v.data(), v.size());
    v.clear();
}

} // namespace

UserDataProtection::UserDataProtection() = default;

UserDataProtection::UserDataProtection(std::string keyPath) : keyFile(std::move(keyPath)) {}

std::string UserDataProtection::defaultKeyPath()
{
    return std::string();
}

int UserDataProtection::protect(const std::string &plain, std::string *sealed) const
{
    if (sealed == nullptr || plain.find('\0') != std::string::npos)
        return ErrArg;
    std::vector<unsigned char> blob;
    if (!secret_dpapi_seal(kDpapiUser, reinterpret_cast<const unsigned char *>(plain.data()), plain.size(), kEntropy,
                           sizeof kEntropy - 1, &blob))
        return ErrCrypto;
    sealed->assign(blob.begin(), blob.end());
    return Ok;
}

int UserDataProtection::restore(const std::string &sealed, std::string *plain) const
{
    if (plain == nullptr)
        return ErrArg;
    plain->clear();
    if (sealed.empty())
        return ErrInvalid;
    std::vector<unsigned char> out;
    if (!secret_dpapi_open(reinterpret_cast<const unsigned char *>(sealed.data()), sealed.size(), kEntropy,
                           sizeof kEntropy - 1, &out))
        return ErrInvalid;
    plain->assign(out.begin(), out.end());
    wipe(out);
    return Ok;
}

} // namespace sorvane
