// integrity_read — records read back: one by record id or sequence with its hash, signature and link
// to the record before it checked, and the cursors that walk all of them in one snapshot. Writes
// nothing. Prints nothing; every failure is a result code.
#ifndef ORVIK_INTEGRITY_READ_H
#define ORVIK_INTEGRITY_READ_H

#include "orvik_integrity.h"

#include <cstdint>

namespace orvik_chain {

// orvik_integrity_read with its arguments checked and *out zeroed.
int read_record(orvik_integrity_ctx *ctx, const char *record_id, int64_t sequence, orvik_integrity_record *out);

// orvik_integrity_cursor_open with its arguments checked and *out null.
int open_cursor(orvik_integrity_ctx *ctx, int order, orvik_integrity_cursor **out);

// orvik_integrity_cursor_next with its arguments checked and *out zeroed.
int next_record(orvik_integrity_cursor *cursor, orvik_integrity_record *out);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_READ_H
