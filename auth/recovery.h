// recovery — vendor-assisted password recovery. The library issues a request code for a user, the
// vendor derives an auth code from it under the key that only the vendor and the installation hold,
// and the pair resets the user's password once to a temporary password. Needs no session.
#ifndef RECOVERY_H
#define RECOVERY_H

#include <cstddef>
#include <cstdint>

constexpr size_t kRecoveryCodeBufferSize = 25;      // smallest out buffer for a request or auth code
constexpr size_t kRecoveryPasswordBufferSize = 13;  // smallest out buffer for the temporary password
constexpr int64_t kRecoveryLifetimeSeconds = 86400;
constexpr int kRecoveryMaxFailures = 3;
constexpr char kRecoveryResetBy[] = "VENDOR_RECOVERY";

// A new pending request for the user (not deleted) with that name; its code goes into out_code
// and stays there even when the row cannot be stored. -3, -7 no such user, -13, -6, -12.
int recovery_generate_request(const char *username, const char *device_serial, char *out_code, size_t size);

// The auth code of request_code under the given key, for the vendor's side; touches no table.
int recovery_vendor_generate_auth_code(const char *request_code, const uint8_t *key, int key_len, char *out,
                                       size_t size);

// Checks auth_code against the request under the installation's vendor key and, when it fits,
// resets the user's password to a temporary one written into out_password; see the result codes
// -20 to -23 for refused requests, -1 when the installation has no vendor key.
int recovery_verify_and_reset(const char *request_code, const char *auth_code, char *out_password, size_t size);

// Cancels a pending request; -21 or -20 for one that is used, expired or cancelled already.
int recovery_cancel_request(const char *request_code);

// Status, expiry and failure count of a request; every out is optional.
int recovery_get_status(const char *request_code, int *status, int64_t *expires_at, int *failure_count);

#endif
