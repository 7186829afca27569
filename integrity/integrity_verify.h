// integrity_verify — the whole chain checked: SQLite's check of the file, each record's link and
// hash in order, the signatures of a batch across threads, and the end against the head row and the
// marker. Reads in one snapshot and writes nothing. Prints nothing; every failure is a result code.
#ifndef ORVIK_INTEGRITY_VERIFY_H
#define ORVIK_INTEGRITY_VERIFY_H

#include "orvik_integrity.h"

#include <cstdint>

namespace orvik_chain {

// orvik_integrity_verify_chain_progress for a handle, with *out_total and *out_first_bad (each
// optional) already zero. Throws std::bad_alloc when the signature queue cannot grow.
int verify_chain(orvik_integrity_ctx *ctx, orvik_integrity_progress_fn progress, void *user, int64_t *out_total,
                 int64_t *out_first_bad);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_VERIFY_H
