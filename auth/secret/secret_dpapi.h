// secret_dpapi — the one caller of the Windows data-protection service (CryptProtectData), in machine
// or user scope. Windows only; free of third-party headers, so the cross compiler can check it.
#ifndef SECRET_DPAPI_H
#define SECRET_DPAPI_H

#include <cstddef>
#include <vector>

enum SecretDpapiScope {
    kDpapiMachine,  // any account of this machine can open the blob
    kDpapiUser,     // only the same user on this machine can open the blob
};

// Seals len bytes of plain, bound to entropy, into *blob; false when the service refuses.
bool secret_dpapi_seal(SecretDpapiScope scope, const unsigned char *plain, size_t len, const unsigned char *entropy,
                       size_t entropy_len, std::vector<unsigned char> *blob);

// Opens a sealed blob into *plain (which the caller wipes after use); false for a damaged blob, other
// entropy, or a blob sealed by another user or machine.
bool secret_dpapi_open(const unsigned char *blob, size_t len, const unsigned char *entropy, size_t entropy_len,
                       std::vector<unsigned char> *plain);

#endif
