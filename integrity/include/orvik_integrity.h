/* orvik_integrity.h — signed, hash-chained record store.
 *
 * Every record is sealed by SHA-256(payload || prev_hash) and an ECDSA P-256 signature over that
 * hash, made with the private key kept in a PEM key file beside the chain database. A handle is
 * used by one thread at a time; the library prints nothing and keeps no global state. Several
 * handles, in one process or in several, may share a chain: a statement that meets another's lock
 * waits up to 30 s for it, and each write reads the newest record and appends under one write lock,
 * so writers take turns and never fork the chain.
 *
 * The chain's end is anchored twice, in the database and in a marker file beside it, because
 * SQLite keeps earlier pages (and so earlier heads) in the -wal file and in free pages, while the
 * the marker is overwritten in place after each write and keeps no copy:
 *
 *   head row    integrity_meta, key 'head': "h2 <sequence> <hash> <mac>", written in each write's
 *               commit; mac = HMAC-SHA256(K, "orvik-integrity-head-v2" || S || H)
 *   marker      "<db_path>-head": "orvik-integrity-marker-v2 <sequence> <hash> <mac>\n", written
 *               in place (one write at offset 0) once the commit is done;
 *               mac = HMAC-SHA256(K, "orvik-integrity-marker-v2" || S || H)
 *
 * <sequence> is decimal, <hash> and <mac> 64 lowercase hex digits; S is the sequence as 8 bytes,
 * big-endian, and H the 32 bytes of the newest record's hash. The key K is HMAC-SHA256 keyed with
 * the chain's private scalar (32 bytes, big-endian) over the text "orvik-integrity-head-key-v2":
 * the head is authenticated under the chain's key at the cost of two hashes, so that a write
 * costs one signature. The two domains keep a head row from standing in for a marker.
 *
 * A chain's end is sound when the marker's mac verifies, the newest record's sequence is the
 * marker's or later, the record at the marker's sequence has the marker's hash, and the head row's
 * mac verifies and names the newest record. A marker behind the end is what a process ended
 * between its commit and the marker's write leaves; open brings it up to the end. The marker is
 * not flushed (a flush per write would cost as much as the commit): a power loss may leave it
 * behind too, which is accepted alike, and its 170-odd bytes at the start of one block are written
 * whole or not at all by the disks the station runs on; a replacing rename was no cheaper, since
 * ext4 writes the new file's data out at the rename.
 * Anything else answers ORVIK_INTEGRITY_ERR_CHAIN_BROKEN: records cut off the end, with the head row deleted or an
 * earlier one put back from the -wal file; a torn last -wal frame that took a committed record; a marker
 * removed, emptied, garbled or copied from elsewhere. A marker beside a missing or empty database
 * answers ORVIK_INTEGRITY_ERR_CHAIN_MISSING, and nothing is made anew.
 *
 * An outside verifier with the public key alone (orvik_integrity_export_pubkey) checks every
 * record, its hash, its signature and its link, and that the marker's sequence and hash name a
 * record of the chain; the macs of marker and head row need the key file. Writers take turns on
 * an exclusive lock of "<db_path>-head.lock" around each commit and its marker, so the marker
 * never goes back; readers read the marker before their snapshot, so they need no lock.
 *
 * Chains of earlier versions open with every record and are upgraded at their first open, the
 * marker first: one with a head row signed (ECDSA over SHA-256("orvik-integrity-head-v1" || S ||
 * H), "<sequence> <hash> <signature in hex>") and a marker of fixed text, or such a head row
 * without a marker; one with neither is anchored at its present end. */
#ifndef ORVIK_INTEGRITY_H
#define ORVIK_INTEGRITY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ORVIK_INTEGRITY_BUILD)
#    define ORVIK_INTEGRITY_API __declspec(dllexport)
#  else
#    define ORVIK_INTEGRITY_API __declspec(dllimport)
#  endif
#else
#  define ORVIK_INTEGRITY_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: the one list of this library's answers, numbered on its own (the other libraries'
 * codes of the same name may differ in value). 0 is success, every failure negative; the values are
 * fixed, since stored files, peers and callers keep them. orvik_integrity_errstr gives each one's text. */
#define ORVIK_INTEGRITY_OK 0
#define ORVIK_INTEGRITY_ERR_GENERAL (-1)            /* text formatting failed in the JSON export */
#define ORVIK_INTEGRITY_ERR_INVALID_ARG (-2)        /* null argument or value out of range */
#define ORVIK_INTEGRITY_ERR_NO_MEMORY (-3)          /* an allocation failed */
#define ORVIK_INTEGRITY_ERR_CRYPTO (-9)             /* random generator, key, hashing or signing failed */
#define ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID (-10) /* a hash or a signature does not verify */
#define ORVIK_INTEGRITY_ERR_DATABASE (-16)          /* the chain database failed or a row is incomplete */
#define ORVIK_INTEGRITY_ERR_CHAIN_BROKEN (-30)      /* a record is missing or does not link */
#define ORVIK_INTEGRITY_ERR_NOT_FOUND (-31)         /* the requested record does not exist */
#define ORVIK_INTEGRITY_ERR_KEY_FILE (-32)          /* the key file cannot be read, parsed or created */
#define ORVIK_INTEGRITY_ERR_DUPLICATE_ID (-33)      /* the record_id is already in the chain */
#define ORVIK_INTEGRITY_ERR_KEY_MISMATCH (-34)      /* the key file holds another key than the chain's */
#define ORVIK_INTEGRITY_ERR_CORRUPT (-35)           /* the chain database file is damaged */
#define ORVIK_INTEGRITY_ERR_CHAIN_MISSING (-36)     /* the marker says a chain was kept, its database is gone */

/* A short English text for code, for logs: a static string, never NULL; "unknown error" for a value
 * that is no code of this library. Needs no init; any thread may call it. */
ORVIK_INTEGRITY_API const char *orvik_integrity_errstr(int code);

/* Limits of a record. */
#define ORVIK_INTEGRITY_MAX_RECORD_ID 63
#define ORVIK_INTEGRITY_MAX_PAYLOAD 65536

typedef struct orvik_integrity_ctx orvik_integrity_ctx; /* opaque; one thread at a time */

/* A record to append; everything stays the caller's. */
typedef struct orvik_integrity_record_input {
    const char *record_id;  /* NUL-terminated, 1 to 63 bytes, unique in the chain */
    const uint8_t *payload; /* the bytes to seal */
    size_t payload_len;     /* 1 to 65536 */
} orvik_integrity_record_input;

/* A record read back into the caller's storage; only payload is the library's allocation. */
typedef struct orvik_integrity_record {
    char record_id[64];
    uint8_t *payload;   /* heap copy with one NUL appended; release with orvik_integrity_record_free */
    size_t payload_len; /* without the appended NUL */
    uint8_t prev_hash[32];
    uint8_t hash[32];
    uint8_t signature[80]; /* DER signature, at most its first 80 bytes */
    size_t signature_len;
    int64_t sequence;
    int64_t created_at; /* seconds since 1970-01-01 UTC */
} orvik_integrity_record;

/* Opens (or creates) the chain at db_path with its key at key_path, writing the GENESIS record into
 * a new chain and creating the key file only for an empty chain; *out is set only on success.
 * ORVIK_INTEGRITY_ERR_KEY_MISMATCH when the oldest record's signature is not the key's,
 * ORVIK_INTEGRITY_ERR_CHAIN_BROKEN when the end is not anchored (see above), ORVIK_INTEGRITY_ERR_CHAIN_MISSING when the
 * marker stands and the database is missing or holds no record; a marker left behind is brought up to the end, and a
 * chain of an earlier version upgraded. */
ORVIK_INTEGRITY_API int orvik_integrity_open(const char *db_path, const char *key_path, orvik_integrity_ctx **out);

/* Closes the database and releases the handle; null is ignored. */
ORVIK_INTEGRITY_API void orvik_integrity_close(orvik_integrity_ctx *ctx);

/* Appends one record, linked to the newest and signed; ORVIK_INTEGRITY_ERR_DUPLICATE_ID when its record_id exists,
 * ORVIK_INTEGRITY_ERR_CHAIN_BROKEN when the end is not anchored. ORVIK_INTEGRITY_ERR_DATABASE also when the record is
 * committed but the marker could not be written: the record stands, and the next open brings the marker up to it. */
ORVIK_INTEGRITY_API int orvik_integrity_write(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *rec);

/* Appends count records (1 to 16) in this order in one commit: all of them or, on any failure
 * (ORVIK_INTEGRITY_ERR_DUPLICATE_ID when one record_id exists or two are equal), none. */
ORVIK_INTEGRITY_API int orvik_integrity_write_batch(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs,
                                                    size_t count);

/* Reads one record by record_id (when not null) or else by sequence into *out, checking its hash,
 * signature and link to its predecessor; release out->payload with orvik_integrity_record_free. */
ORVIK_INTEGRITY_API int orvik_integrity_read(orvik_integrity_ctx *ctx, const char *record_id, int64_t sequence,
                                             orvik_integrity_record *out);

/* Orders of a record cursor. */
#define ORVIK_INTEGRITY_NEWEST_FIRST 0 /* by sequence, the newest record first */
#define ORVIK_INTEGRITY_BY_RECORD_ID 1 /* by the bytes of record_id, ascending */

typedef struct orvik_integrity_cursor orvik_integrity_cursor; /* opaque; used as its handle is */

/* Opens a cursor over the records after the GENESIS one in order (ORVIK_INTEGRITY_*), in one
 * snapshot of the chain taken at its first read; close it before its handle. ORVIK_INTEGRITY_ERR_INVALID_ARG for a null
 * argument or another order, ORVIK_INTEGRITY_ERR_NO_MEMORY, ORVIK_INTEGRITY_ERR_DATABASE. */
ORVIK_INTEGRITY_API int orvik_integrity_cursor_open(orvik_integrity_ctx *ctx, int order, orvik_integrity_cursor **out);

/* Reads the cursor's next record into *out as stored, unchecked (orvik_integrity_verify_chain checks
 * them all); release out->payload with orvik_integrity_record_free. ORVIK_INTEGRITY_ERR_NOT_FOUND after the last one,
 * ORVIK_INTEGRITY_ERR_INVALID_ARG, ORVIK_INTEGRITY_ERR_NO_MEMORY, ORVIK_INTEGRITY_ERR_DATABASE. */
ORVIK_INTEGRITY_API int orvik_integrity_cursor_next(orvik_integrity_cursor *cursor, orvik_integrity_record *out);

/* Ends the cursor's snapshot and releases it; null is ignored. */
ORVIK_INTEGRITY_API void orvik_integrity_cursor_close(orvik_integrity_cursor *cursor);

/* SQLite's own check of the chain's database file on the context's connection: whole (not 0)
 * holds every index against its table too, else each page and b-tree is read on its own (faster).
 * 0 when sound, ORVIK_INTEGRITY_ERR_CORRUPT when damaged, ORVIK_INTEGRITY_ERR_DATABASE when the check cannot run,
 * ORVIK_INTEGRITY_ERR_INVALID_ARG for a null context. */
ORVIK_INTEGRITY_API int orvik_integrity_check_file(orvik_integrity_ctx *ctx, int whole);

/* Checks the file whole (ORVIK_INTEGRITY_ERR_CORRUPT when SQLite's own check finds it damaged), then every record in
 * sequence order and the chain's end (see above), in one snapshot; *out_total gets the count on success and
 * *out_first_bad the sequence of the first bad record on ORVIK_INTEGRITY_ERR_CHAIN_BROKEN or
 * ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID, the first one cut off when the end was cut (both optional, 0 otherwise). */
ORVIK_INTEGRITY_API int orvik_integrity_verify_chain(orvik_integrity_ctx *ctx, int64_t *out_total,
                                                     int64_t *out_first_bad);

/* Told how far a verification is: checked of total records; called on the verifying thread. */
typedef void (*orvik_integrity_progress_fn)(void *user, int64_t checked, int64_t total);

/* orvik_integrity_verify_chain that calls progress (when not null) once before the first record and
 * again after every run of records checked, the last time with checked equal to total. */
ORVIK_INTEGRITY_API int orvik_integrity_verify_chain_progress(orvik_integrity_ctx *ctx,
                                                              orvik_integrity_progress_fn progress, void *user,
                                                              int64_t *out_total, int64_t *out_first_bad);

/* Exports the whole chain as a NUL-terminated JSON array into *out; the caller frees it with free(). */
ORVIK_INTEGRITY_API int orvik_integrity_export_json(orvik_integrity_ctx *ctx, char **out, size_t *out_len);

/* Exports the public key as a DER SubjectPublicKeyInfo into *out_der; the caller frees it with free(). */
ORVIK_INTEGRITY_API int orvik_integrity_export_pubkey(orvik_integrity_ctx *ctx, uint8_t **out_der, size_t *out_len);

/* The newest record's sequence and hash as the head holds them; ORVIK_INTEGRITY_ERR_CHAIN_BROKEN when the end is not
 * anchored (see above), ORVIK_INTEGRITY_ERR_CHAIN_MISSING when the chain lost its records while open. */
ORVIK_INTEGRITY_API int orvik_integrity_head(orvik_integrity_ctx *ctx, int64_t *out_sequence, uint8_t out_hash[32]);

/* Counts the records, GENESIS included, of the chain database at db_path on a read-only connection
 * of its own, unchecked and without the key; ORVIK_INTEGRITY_ERR_NOT_FOUND when the file cannot be opened,
 * ORVIK_INTEGRITY_ERR_DATABASE when it holds no chain. */
ORVIK_INTEGRITY_API int orvik_integrity_count_file(const char *db_path, int64_t *out_count);

/* Frees rec->payload and clears payload and payload_len; null is ignored. */
ORVIK_INTEGRITY_API void orvik_integrity_record_free(orvik_integrity_record *rec);

#ifdef __cplusplus
}
#endif

#endif /* ORVIK_INTEGRITY_H */
