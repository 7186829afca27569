// integrity_json — the chain exported as JSON text: every record in sequence order with its hashes
// and signature in hex. Prints nothing; every failure is a result code.
#ifndef ORVIK_INTEGRITY_JSON_H
#define ORVIK_INTEGRITY_JSON_H

#include "orvik_integrity.h"

#include <cstddef>

namespace orvik_chain {

// orvik_integrity_export_json for a handle, with *out null and *out_len (optional) zero. Throws
// std::bad_alloc when a record's text cannot be built; nothing stays allocated then.
int export_json(orvik_integrity_ctx *ctx, char **out, size_t *out_len);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_JSON_H
