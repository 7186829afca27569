// secret_box — reversible protection of a stored secret (such as a directory administrator password)
// under a key that the database does not hold. On Linux: AES-256-GCM with a random 32-byte key in an
// owner-only key file; on Windows: the system's data-protection service in machine scope.
// Prints nothing; every failure is a result code.
#ifndef SECRET_BOX_H
#define SECRET_BOX_H

#include <cstddef>
#include <string>

enum SecretResult {
    kSecretOk = 0,
    kSecretErrArg = -1,      // null argument
    kSecretErrKey = -2,      // the key file cannot be read or created, or is not a key
    kSecretErrCrypto = -3,   // the cipher failed
    kSecretErrInvalid = -4,  // a protected value that does not decrypt: damaged, or another key
    kSecretErrTooLong = -5,  // the clear text does not fit the caller's buffer
};

// 1 when stored carries the mark of a protected value, 0 for anything else (a clear value).
int secret_is_protected(const char *stored);

// Protects plain into *out as printable text. On Linux the key file at key_path is created
// owner-only with a fresh random key when it does not exist yet; key_path is unused on Windows.
int secret_protect(const char *key_path, const char *plain, std::string *out);

// Restores a protected value into out (size bytes with its NUL). The key file is never created
// here. out is wiped on every failure.
int secret_unprotect(const char *key_path, const char *stored, char *out, size_t size);

// A 32-byte key for one purpose, derived from the key file at key_path (created as by
// secret_protect): HMAC-SHA-256 of purpose under the file's key. Keys of different purposes are
// unrelated. out is wiped on every failure; on Windows, which keeps no key file, kSecretErrKey.
int secret_derive_key(const char *key_path, const char *purpose, unsigned char out[32]);

#endif
