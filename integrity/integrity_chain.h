// integrity_chain — the chain's records in its database: the schema, the handle's connection and its
// prepared statements, the sealing of records after the newest one, and the open that sets a chain
// up and brings its end up to date. Prints nothing; every failure is a result code.
#ifndef ORVIK_INTEGRITY_CHAIN_H
#define ORVIK_INTEGRITY_CHAIN_H

#include "integrity_head.h"
#include "orvik_integrity_internal.h"

#include <sqlite3.h>

#include <cstddef>

namespace orvik_chain {

// Runs statements of one read snapshot; commits on every path.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3 *db) : db_(db), begun_(exec(db, "BEGIN;")) {}
    ~ReadSnapshot() {
        if (begun_ && !exec(db_, "COMMIT;")) exec(db_, "ROLLBACK;");
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;
    explicit operator bool() const { return begun_; }

private:
    sqlite3 *db_;
    bool begun_;
};

// Appends the records in order after the newest one and stores the new head, inside the caller's
// write transaction and under the chain's lock; *end gets the new end for the marker, which the
// caller writes once the commit is done. A chain whose end is not anchored is not written to:
// sealing onto it would anchor the cut.
int append_locked(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count, Anchor *end);

// Open after the handle is set up, under the chain's lock for a chain in a file.
int open_steps(orvik_integrity_ctx *ctx);

// Frees the handle and everything it holds, whatever step of open it reached.
void release(orvik_integrity_ctx *ctx);

// A heap copy of p, freed with std::free; null when it cannot be allocated.
char *dup_path(const char *p);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_CHAIN_H
