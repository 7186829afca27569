// audit_errstr — the English text of each result code, for logs and for callers without a table of
// their own. Static texts only: no state, no allocation, safe from any thread.
#include "orvik_audit.h"

extern "C" const char *orvik_audit_errstr(int code) {
    switch (code) {
    case ORVIK_AUDIT_OK: return "not an error";
    case ORVIK_AUDIT_ERR_GENERAL: return "general failure";
    case ORVIK_AUDIT_ERR_INVALID_ARG: return "invalid argument";
    case ORVIK_AUDIT_ERR_NO_MEMORY: return "out of memory";
    case ORVIK_AUDIT_ERR_NOT_INITIALIZED: return "audit trail not initialized";
    case ORVIK_AUDIT_ERR_NOT_FOUND: return "not found";
    case ORVIK_AUDIT_ERR_DATABASE: return "audit database failed";
    case ORVIK_AUDIT_ERR_INTEGRITY: return "integrity chain failed";
    case ORVIK_AUDIT_ERR_TAMPERED: return "trail or chain does not verify";
    case ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED: return "electronic signature required";
    case ORVIK_AUDIT_ERR_CORRUPT: return "trail or chain file damaged";
    case ORVIK_AUDIT_ERR_KEY_MISMATCH: return "key file is not the chain's key";
    case ORVIK_AUDIT_ERR_CHAIN_MISSING: return "chain database missing beside its marker";
    default: return "unknown error";
    }
}
