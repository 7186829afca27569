// secret_dpapi — the service's own buffers are wiped and released before the result is handed on.
#include "secret_dpapi.h"

#include <windows.h>
#include <dpapi.h>

namespace {

DATA_BLOB blob_of(const unsigned char *data, size_t len) {
    return DATA_BLOB{static_cast<DWORD>(len), const_cast<BYTE *>(data)};
}

}  // namespace

bool secret_dpapi_seal(SecretDpapiScope scope, const unsigned char *plain, size_t len, const unsigned char *entropy,
                       size_t entropy_len, std::vector<unsigned char> *blob) {
    // The MAXDWORD checks keep the DWORD cast in blob_of from truncating a length.
    if (plain == nullptr || blob == nullptr || len > MAXDWORD || entropy_len > MAXDWORD) return false;
    DATA_BLOB in = blob_of(plain, len);
    DATA_BLOB salt = blob_of(entropy, entropy_len);
    DATA_BLOB sealed{0, nullptr};
    DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
    if (scope == kDpapiMachine) flags |= CRYPTPROTECT_LOCAL_MACHINE;
    // A null entropy passes no entropy at all. UI_FORBIDDEN makes the call fail rather than
    // prompt.
    if (!CryptProtectData(&in, nullptr, entropy != nullptr ? &salt : nullptr, nullptr, nullptr, flags, &sealed)) {
        return false;
    }
    blob->assign(sealed.pbData, sealed.pbData + sealed.cbData);
    // The service allocates the sealed blob, so it is copied into *blob and released with
    // LocalFree.
    LocalFree(sealed.pbData);
    return true;
}

bool secret_dpapi_open(const unsigned char *blob, size_t len, const unsigned char *entropy, size_t entropy_len,
                       std::vector<unsigned char> *plain) {
    if (blob == nullptr || plain == nullptr || len > MAXDWORD || entropy_len > MAXDWORD) return false;
    DATA_BLOB in = blob_of(blob, len);
    DATA_BLOB salt = blob_of(entropy, entropy_len);
    DATA_BLOB out{0, nullptr};
    // No scope flag here: the blob records whether it was sealed for the machine or the user.
    if (!CryptUnprotectData(&in, nullptr, entropy != nullptr ? &salt : nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return false;
    }
    plain->assign(out.pbData, out.pbData + out.cbData);
    // The clear text is zeroed in the service's buffer before LocalFree, so only the caller's copy
    // remains.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}
