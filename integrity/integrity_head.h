// integrity_head — the chain's anchored end: the head row in the database and the marker file
// beside it, each naming the newest record under the head key, and the judgement of the end from
// both against the newest record. Prints nothing; every failure is a result code.
#ifndef ORVIK_INTEGRITY_HEAD_H
#define ORVIK_INTEGRITY_HEAD_H

#include "orvik_integrity_internal.h"

#include <cstdint>

namespace orvik_chain {

// The files beside a chain's database: its marker and its lock.
constexpr char kMarkerSuffix[] = "-head";
constexpr char kLockSuffix[] = "-head.lock";

// The newest record; hash_ok is false when its hash is not 32 bytes.
struct Tail {
    int64_t sequence = 0;
    uint8_t hash[kHashLen] = {};
    bool hash_ok = false;
};

// A named end of the chain: a sequence and its record's hash.
struct Anchor {
    int64_t sequence = 0;
    uint8_t hash[kHashLen] = {};
};

// The marker file, as found.
enum class MarkerKind {
    None,     // no file (or an in-memory chain, which has no place for one)
    Bad,      // not a marker of this chain: unreadable, garbled, or under another key
    Legacy,   // the earlier version's fixed text
    Current,  // authenticated under the head key
};

struct Marker {
    MarkerKind kind = MarkerKind::None;
    Anchor at;
};

// What a sound end still needs written before it is as this version leaves it.
enum Mend : unsigned {
    kMendNone = 0,
    kMendMarker = 1,  // the marker names an earlier end, or is the earlier version's, or is missing
    kMendHead = 2,    // the head row is the earlier version's
    kMendAnchor = 4,  // no head row and no marker: a chain of the version before heads
};

// 0 with the newest record, -31 for a chain without records, -16 when it cannot be read.
int read_tail(orvik_integrity_ctx *ctx, Tail *out);

// Stores the head row naming record sequence with hash, inside the caller's write transaction.
int store_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash);

// Stores the head row as the earlier version signed it, inside the caller's write transaction.
int store_signed_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash);

// Whether the marker file of a chain in a file is there.
bool marker_stands(const orvik_integrity_ctx *ctx);

// 0 with the marker judged, -16 when it cannot be read.
int read_marker(const orvik_integrity_ctx *ctx, Marker *out);

// read_marker for a call that holds no lock: it takes it shared, so that no write is read half done.
int read_marker_shared(orvik_integrity_ctx *ctx, Marker *out);

// Writes the marker naming sequence with hash, under the lock; nothing for an in-memory chain.
int put_marker(const orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash);

// The chain's end judged from the marker (read before the records, see orvik_integrity_h) and the
// head row against the newest record:
//   0            the end is anchored; *mend says what is still to be brought up to date;
//   -31          no records (a new chain) and no marker, or records without head row and marker
//                (a chain of the version before heads: *has_tail tells them apart);
//   -36          no records beside a marker;
//   -30          anything else, *first_bad the first record cut off, or the newest one;
//   -16          the database cannot be read.
int judge_end(orvik_integrity_ctx *ctx, const Marker &m, Tail *tail, bool *has_tail, int64_t *first_bad,
              unsigned *mend);

// judge_end for the calls that only read: the marker first, then the caller's snapshot. A head
// row that only this handle's open would write is missing.
int judge_end_read(orvik_integrity_ctx *ctx, const Marker &m, Tail *tail, int64_t *first_bad);

// orvik_integrity_head with its arguments checked and *out_sequence zero: the end judged from the
// marker, then the head row and newest record of one snapshot.
int read_head(orvik_integrity_ctx *ctx, int64_t *out_sequence, uint8_t out_hash[32]);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_HEAD_H
