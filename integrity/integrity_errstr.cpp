// integrity_errstr — the English text of each result code, for logs and for callers without a table
// of their own. Static texts only: no state, no allocation, safe from any thread.
#include "orvik_integrity.h"

extern "C" const char *orvik_integrity_errstr(int code) {
    switch (code) {
    case ORVIK_INTEGRITY_OK: return "not an error";
    case ORVIK_INTEGRITY_ERR_GENERAL: return "general failure";
    case ORVIK_INTEGRITY_ERR_INVALID_ARG: return "invalid argument";
    case ORVIK_INTEGRITY_ERR_NO_MEMORY: return "out of memory";
    case ORVIK_INTEGRITY_ERR_CRYPTO: return "cryptographic operation failed";
    case ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID: return "hash or signature does not verify";
    case ORVIK_INTEGRITY_ERR_DATABASE: return "chain database failed";
    case ORVIK_INTEGRITY_ERR_CHAIN_BROKEN: return "chain broken";
    case ORVIK_INTEGRITY_ERR_NOT_FOUND: return "record not found";
    case ORVIK_INTEGRITY_ERR_KEY_FILE: return "key file unusable";
    case ORVIK_INTEGRITY_ERR_DUPLICATE_ID: return "record id already in the chain";
    case ORVIK_INTEGRITY_ERR_KEY_MISMATCH: return "key file is not the chain's key";
    case ORVIK_INTEGRITY_ERR_CORRUPT: return "chain database file damaged";
    case ORVIK_INTEGRITY_ERR_CHAIN_MISSING: return "chain database missing beside its marker";
    default: return "unknown error";
    }
}
