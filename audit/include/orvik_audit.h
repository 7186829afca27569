/* orvik_audit.h — append-only audit trail with electronic signatures.
 *
 * Every audit event and every electronic signature is stored in an SQLite database whose triggers
 * refuse UPDATE and DELETE, and is sealed through its canonical JSON text into a signed hash chain
 * (orvik_integrity.h). Per-action policies decide whether an action needs a signature and whether
 * a signature needs a reason. The chain record of a write is committed before its row, so a write
 * cut short between the two is completed from the chain: init and every write restore such rows
 * first. Several processes may share one trail; each write waits up to 5 s for another's lock.
 * The library keeps one module-wide state, is used by one thread at a time, prints nothing and
 * reports every failure through its result codes. */
#ifndef ORVIK_AUDIT_H
#define ORVIK_AUDIT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ORVIK_AUDIT_BUILD)
#    define ORVIK_AUDIT_API __declspec(dllexport)
#  else
#    define ORVIK_AUDIT_API __declspec(dllimport)
#  endif
#else
#  define ORVIK_AUDIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: the one list of this library's answers, numbered on its own (the other libraries'
 * codes of the same name may differ in value). 0 is success, every failure negative; the values are
 * fixed, since stored files, peers and callers keep them. orvik_audit_errstr gives each one's text. */
#define ORVIK_AUDIT_OK 0
#define ORVIK_AUDIT_ERR_GENERAL (-1)             /* general error; not returned by the library itself */
#define ORVIK_AUDIT_ERR_INVALID_ARG (-3)         /* missing or empty argument */
#define ORVIK_AUDIT_ERR_NO_MEMORY (-4)           /* an allocation or buffer growth failed */
#define ORVIK_AUDIT_ERR_NOT_INITIALIZED (-5)     /* orvik_audit_init has not succeeded */
#define ORVIK_AUDIT_ERR_NOT_FOUND (-7)           /* no such event, no policy for the action */
#define ORVIK_AUDIT_ERR_DATABASE (-12)           /* the audit database failed (open, statement, transaction) */
#define ORVIK_AUDIT_ERR_INTEGRITY (-13)          /* the integrity chain failed with any other code */
#define ORVIK_AUDIT_ERR_TAMPERED (-14)           /* the chain or a stored row does not verify */
#define ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED (-15) /* the action's policy requires an electronic signature */
#define ORVIK_AUDIT_ERR_CORRUPT (-16)            /* the trail's or the chain's file is damaged */
#define ORVIK_AUDIT_ERR_KEY_MISMATCH (-17)       /* the chain key file is not the chain's key */
#define ORVIK_AUDIT_ERR_CHAIN_MISSING (-18)      /* the chain marker stands, its database is gone */
/* The chain's failures come under these names: ORVIK_INTEGRITY_ERR_INVALID_ARG as INVALID_ARG,
 * ORVIK_INTEGRITY_ERR_NO_MEMORY as NO_MEMORY, ORVIK_INTEGRITY_ERR_NOT_FOUND as NOT_FOUND,
 * ORVIK_INTEGRITY_ERR_CORRUPT as CORRUPT, ORVIK_INTEGRITY_ERR_KEY_MISMATCH as KEY_MISMATCH,
 * ORVIK_INTEGRITY_ERR_CHAIN_MISSING as CHAIN_MISSING, ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID and
 * ORVIK_INTEGRITY_ERR_CHAIN_BROKEN as TAMPERED, any other as ORVIK_AUDIT_ERR_INTEGRITY. */

/* A short English text for code, for logs: a static string, never NULL; "unknown error" for a value
 * that is no code of this library. Needs no init; any thread may call it. */
ORVIK_AUDIT_API const char *orvik_audit_errstr(int code);

/* Selects events; a NULL filter means no condition, limit 1000 and offset 0. */
typedef struct orvik_audit_filter {
    const char *username; /* exact user name; NULL: any (an empty text matches only empty values) */
    const char *action;   /* exact action name; NULL: any */
    int32_t event_type;   /* exact event type; -1: any */
    int32_t outcome;      /* exact outcome; -1: any */
    int64_t from_ts;      /* when above 0: only events at or after it */
    int64_t to_ts;        /* when above 0: only events at or before it */
    int32_t limit;        /* at most this many events; 0 or less: 1000 */
    int32_t offset;       /* events skipped before the first returned; below 0: 0 */
} orvik_audit_filter;

/* One stored event. Fixed fields hold NUL-terminated UTF-8, cut at a character boundary; the four
 * heap texts are NULL for SQL NULL and are released with the array by orvik_audit_free_events. */
typedef struct orvik_audit_event {
    int64_t id;
    char record_id[64];
    int64_t timestamp; /* seconds since 1970-01-01 UTC */
    char username[64];
    char user_id[65];
    int32_t event_type;
    char action[64];
    char target[256];
    char *old_value;
    char *new_value;
    char *reason;
    char *details;
    char machine[128];
    char ip_address[64];
    char session_id[65];
    int32_t outcome;
    int32_t signature_count; /* electronic signatures of this event */
} orvik_audit_event;

/* An event to store; texts are UTF-8, NULL for none (stored as SQL NULL). */
typedef struct orvik_audit_event_input {
    const char *username; /* required, not empty */
    const char *user_id;
    int32_t event_type;
    const char *action; /* required, not empty */
    const char *target;
    const char *old_value;
    const char *new_value;
    const char *reason;
    const char *details;
    const char *machine;
    const char *ip_address;
    const char *session_id;
    int32_t outcome;
} orvik_audit_event_input;

/* A signature to store; texts are UTF-8, NULL for none. */
typedef struct orvik_audit_signature_input {
    const char *username; /* signer; required */
    const char *user_id;
    const char *meaning; /* required */
    const char *reason;  /* required when the signed action's policy requires a reason */
    const char *attested_method;
} orvik_audit_signature_input;

/* One stored signature; NULL columns give empty fields. */
typedef struct orvik_audit_signature {
    int64_t id;
    int64_t event_id;
    char record_id[64];
    int64_t signed_at;
    char username[64];
    char user_id[65];
    char meaning[256];
    char reason[128];
    char attested_method[64];
} orvik_audit_signature;

/* The signature policy of one action; reauth_required is stored and reported only. */
typedef struct orvik_audit_policy {
    char action[64];
    int32_t require_signature;
    int32_t require_reason;
    int32_t reauth_required;
} orvik_audit_policy;

/* The library's version, "1.0.0"; a constant, never freed. */
ORVIK_AUDIT_API const char *orvik_audit_get_version(void);

/* Opens the audit database and its integrity chain (NULL paths: "./orvik_audit.db",
 * "./orvik_audit_chain.db", "./orvik_audit_chain.key") and restores the rows of the chain records
 * after the trail's last row; ORVIK_AUDIT_ERR_TAMPERED, with nothing written, when one of those sealed texts cannot be
 * read back into a row, or when the database holds tables, views or triggers other than the
 * library's own or lacks one of them, or when the chain's end is not anchored (orvik_integrity.h);
 * ORVIK_AUDIT_ERR_KEY_MISMATCH when the key file holds another key than the chain's; ORVIK_AUDIT_ERR_CHAIN_MISSING when
 * the chain's marker stands and its database is missing or holds no record (nothing is made anew). Answers 0 at once
 * when already open. */
ORVIK_AUDIT_API int orvik_audit_init(const char *audit_db_path, const char *chain_db_path, const char *chain_key_path);

/* Closes the chain and the database; init may run again afterwards. */
ORVIK_AUDIT_API void orvik_audit_cleanup(void);

/* Stores one event and seals it; ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED when the action's policy requires a signature.
 * ORVIK_AUDIT_ERR_INVALID_ARG, with nothing written, when a required text is missing, a text is not valid UTF-8, or the
 * canonical text could exceed one chain record. *out_event_id (optional) receives the new id only once it
 * is committed. */
ORVIK_AUDIT_API int orvik_audit_log(const orvik_audit_event_input *event, int64_t *out_event_id);

/* Stores one event and its electronic signature in one transaction, both sealed in one commit of the
 * chain; both are checked as above before anything is written. *out_event_id as above. */
ORVIK_AUDIT_API int orvik_audit_log_signed(const orvik_audit_event_input *event,
                                           const orvik_audit_signature_input *signature, int64_t *out_event_id);

/* Signs a stored event; ORVIK_AUDIT_ERR_NOT_FOUND when it does not exist, ORVIK_AUDIT_ERR_INVALID_ARG for a signature
 * refused as above. *out_signature_id (optional) gets the new id. */
ORVIK_AUDIT_API int orvik_audit_sign_event(int64_t event_id, const orvik_audit_signature_input *signature,
                                           int64_t *out_signature_id);

/* The event's signatures in id order into *out (NULL when none); free with orvik_audit_free_signatures. */
ORVIK_AUDIT_API int orvik_audit_get_signatures(int64_t event_id, orvik_audit_signature **out, int *out_count);

/* Frees an array of orvik_audit_get_signatures; NULL is ignored. */
ORVIK_AUDIT_API void orvik_audit_free_signatures(orvik_audit_signature *array);

/* The events that meet the filter, newest first, into *out (NULL when none); free them with
 * orvik_audit_free_events. */
ORVIK_AUDIT_API int orvik_audit_query(const orvik_audit_filter *filter, orvik_audit_event **out, int *out_count);

/* Frees the heap texts of the count records and the array; NULL is ignored. */
ORVIK_AUDIT_API void orvik_audit_free_events(orvik_audit_event *array, int count);

/* The number of events that meet the filter's conditions; limit and offset do not apply. */
ORVIK_AUDIT_API int orvik_audit_count(const orvik_audit_filter *filter, int64_t *out_count);

/* orvik_audit_count on the trail database at audit_db_path, read on a read-only connection of its
 * own: the trail need not be open, and nothing is created or checked. ORVIK_AUDIT_ERR_NOT_FOUND when the file cannot be
 * opened, ORVIK_AUDIT_ERR_DATABASE when it holds no trail. */
ORVIK_AUDIT_API int orvik_audit_count_file(const char *audit_db_path, const orvik_audit_filter *filter,
                                           int64_t *out_count);

/* The selected events as a JSON array of objects, every text whole as stored; free *out with
 * orvik_audit_free_buffer. */
ORVIK_AUDIT_API int orvik_audit_export_json(const orvik_audit_filter *filter, char **out, size_t *out_len);

/* The selected events as CSV text with a header line, every text whole as stored; free *out with
 * orvik_audit_free_buffer. */
ORVIK_AUDIT_API int orvik_audit_export_csv(const orvik_audit_filter *filter, char **out, size_t *out_len);

/* The audit chain as JSON text; free *out with orvik_audit_free_buffer. */
ORVIK_AUDIT_API int orvik_audit_export_chain_json(char **out, size_t *out_len);

/* The audit chain's public key as a DER SubjectPublicKeyInfo; free *out_der with orvik_audit_free_buffer. */
ORVIK_AUDIT_API int orvik_audit_export_pubkey(uint8_t **out_der, size_t *out_len);

/* Frees any buffer handed out by the export functions; NULL is ignored. */
ORVIK_AUDIT_API void orvik_audit_free_buffer(void *buffer);

/* The audit chain's newest sequence and its hash, as its signed head holds them; ORVIK_AUDIT_ERR_TAMPERED when the head
 * does not match the chain's end. */
ORVIK_AUDIT_API int orvik_audit_chain_head(int64_t *out_sequence, uint8_t out_hash[32]);

/* The payload sealed at sequence in the audit chain, as stored, also when the record no longer
 * verifies (a verification names its first bad record from it): *out is NUL-terminated, *out_len
 * (optional) its length; free *out with orvik_audit_free_buffer. ORVIK_AUDIT_ERR_INVALID_ARG sequence <= 0,
 * ORVIK_AUDIT_ERR_NOT_FOUND no such record. */
ORVIK_AUDIT_API int orvik_audit_chain_payload(int64_t sequence, char **out, size_t *out_len);

/* The files of the trail, for orvik_audit_check_file. */
#define ORVIK_AUDIT_FILE_TRAIL 0 /* the audit database */
#define ORVIK_AUDIT_FILE_CHAIN 1 /* the chain's database */

/* SQLite's own check of one file of the open trail on the library's connection: whole (not 0) holds
 * every index against its table too, else each page and b-tree is read on its own (faster). 0 when
 * sound, ORVIK_AUDIT_ERR_CORRUPT when damaged, ORVIK_AUDIT_ERR_DATABASE (trail) or ORVIK_AUDIT_ERR_INTEGRITY (chain)
 * when the check cannot run, ORVIK_AUDIT_ERR_INVALID_ARG for another file. */
ORVIK_AUDIT_API int orvik_audit_check_file(int file, int whole);

/* Verifies, after SQLite's whole check of the trail's and the chain's files (ORVIK_AUDIT_ERR_CORRUPT when one is
 * damaged), the chain with its signed head, that the database's tables, views and triggers are the library's own
 * (ORVIK_AUDIT_ERR_TAMPERED with *out_first_bad 0 otherwise), that every stored event and signature equals the text
 * sealed under its record id, and that every chain record before the newest one with a row has its row;
 * ORVIK_AUDIT_ERR_TAMPERED on tampering with *out_first_bad the chain sequence concerned (0 when the row has no chain
 * record). Records after that one are writes the next init or write completes. *out_total gets the number
 * of chain records on success. */
ORVIK_AUDIT_API int orvik_audit_verify(int64_t *out_total, int64_t *out_first_bad);

/* Told how far a verification is: checked of total chain records; called on the verifying thread. */
typedef void (*orvik_audit_progress_fn)(void *user, int64_t checked, int64_t total);

/* orvik_audit_verify that calls progress (when not null) once before the chain's first record and
 * again after every run of records checked, the last time with checked equal to total. */
ORVIK_AUDIT_API int orvik_audit_verify_progress(orvik_audit_progress_fn progress, void *user, int64_t *out_total,
                                                int64_t *out_first_bad);

/* Inserts or replaces the action's policy; each flag is stored as 0 or 1. */
ORVIK_AUDIT_API int orvik_audit_set_policy(const char *action, int require_signature, int require_reason,
                                           int reauth_required);

/* Reads the action's policy into *out; ORVIK_AUDIT_ERR_NOT_FOUND when it has none (out then holds the action,
 * flags 0). */
ORVIK_AUDIT_API int orvik_audit_check_policy(const char *action, orvik_audit_policy *out);

#ifdef __cplusplus
}
#endif

#endif /* ORVIK_AUDIT_H */
