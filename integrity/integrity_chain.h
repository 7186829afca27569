// integrity_chain — the chain's records in its database: the handle's open and its end, the writes
// that seal records after the newest one, and the count of a chain's records. Prints nothing; every
// failure is a result code.
#ifndef ORVIK_INTEGRITY_CHAIN_H
#define ORVIK_INTEGRITY_CHAIN_H

#include "orvik_integrity_internal.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

namespace orvik_chain {

// orvik_integrity_open with its arguments checked: a new handle in *out, set only on success.
int open_chain(const char *db_path, const char *key_path, orvik_integrity_ctx **out);

// orvik_integrity_write_batch with its records checked: seals them after the newest one, in one
// commit under the chain's lock, and moves the marker to the new end.
int write_records(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count);

// orvik_integrity_count_file with its arguments checked and *out_count zero.
int count_file(const char *db_path, int64_t *out_count);

// Frees the handle and everything it holds, whatever step of open it reached.
void release(orvik_integrity_ctx *ctx);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_CHAIN_H
