// auth_errstr — the English text of each result code, for logs and for callers without a table of
// their own. Static texts only: no state, no allocation, safe from any thread.
#include "orvik_auth.h"

// Returns a string literal for every case; nothing is allocated and the caller frees nothing.
extern "C" const char *orvik_auth_errstr(int code) {
    switch (code) {
    // Even success has a text, so a caller can print the result of any call without checking it
    // first.
    case ORVIK_AUTH_OK: return "not an error";
    case ORVIK_AUTH_ERR_GENERAL: return "general failure";
    case ORVIK_AUTH_ERR_NOT_SUPPORTED: return "operation not offered by the provider";
    case ORVIK_AUTH_ERR_INVALID_ARG: return "invalid argument";
    case ORVIK_AUTH_ERR_NO_MEMORY: return "out of memory";
    case ORVIK_AUTH_ERR_NOT_INITIALIZED: return "library, database or provider not available";
    case ORVIK_AUTH_ERR_EXISTS: return "already exists";
    case ORVIK_AUTH_ERR_NOT_FOUND: return "not found";
    case ORVIK_AUTH_ERR_BAD_CREDENTIALS: return "wrong user name or password";
    case ORVIK_AUTH_ERR_LOCKED: return "account locked";
    case ORVIK_AUTH_ERR_SESSION_INVALID: return "session no longer valid";
    case ORVIK_AUTH_ERR_PERMISSION_DENIED: return "permission denied";
    case ORVIK_AUTH_ERR_DATABASE: return "database operation failed";
    case ORVIK_AUTH_ERR_CRYPTO: return "cryptographic operation failed";
    // Covers both an initial password past its lifetime and one already spent on its single
    // sign-in.
    case ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED: return "initial password expired or already used";
    case ORVIK_AUTH_ERR_CORRUPT: return "database file damaged";
    case ORVIK_AUTH_ERR_RECOVERY_EXPIRED: return "recovery request expired or cancelled";
    case ORVIK_AUTH_ERR_RECOVERY_USED: return "recovery request already used";
    case ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS: return "recovery request blocked";
    case ORVIK_AUTH_ERR_RECOVERY_CODE: return "wrong recovery code";
    case ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED: return "directory sign-in not configured";
    case ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND: return "directory source not found";
    case ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN: return "directory source has no administrator DN";
    case ORVIK_AUTH_ERR_LDAP_CONNECT: return "directory connection failed";
    case ORVIK_AUTH_ERR_LDAP_BIND: return "directory bind failed";
    case ORVIK_AUTH_ERR_LDAP_SEARCH: return "directory search failed";
    case ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT: return "directory size limit cut the listing";
    case ORVIK_AUTH_ERR_LDAP_TLS: return "directory StartTLS failed";
    // Any code without a case of its own, a negative one or a future one alike, gets this same
    // text instead of a null pointer.
    default: return "unknown error";
    }
}
