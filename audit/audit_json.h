// audit_json — every text the audit library writes: the canonical event and signature texts that
// the integrity chain seals, and the JSON and CSV exports. Pure functions on caller-owned buffers.
#ifndef AUDIT_JSON_H
#define AUDIT_JSON_H

#include "orvik_audit.h"

#include <cstddef>
#include <cstdint>

// A growable text: after every successful append, data holds the text followed by a NUL byte.
struct audit_buf {
    char *data = nullptr;
    size_t cap = 0;
    size_t len = 0;
};

// Releases the text and empties the buffer.
void audit_buf_free(audit_buf &buf);

// Hands the text to the caller (who frees it with free()) and empties the buffer.
char *audit_buf_release(audit_buf &buf, size_t *out_len);

// Appends text unchanged; 0, or -1 when growth fails (the buffer is then as it was).
int audit_buf_append_raw(audit_buf &buf, const char *text);

// Appends a printf-style piece of at most 511 bytes; -1 with nothing appended otherwise.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int audit_buf_appendf(audit_buf &buf, const char *format, ...);

// Appends text escaped as JSON string content (without the quotes); NULL appends nothing.
int audit_json_escape_append(audit_buf &buf, const char *text);

// The canonical text of an event stored under record_id at timestamp; heap text for free(), or
// NULL when an argument is null or an allocation fails.
char *audit_build_event_payload(const char *record_id, int64_t timestamp, const orvik_audit_event_input *in);

// The canonical text of a signature of the event event_record_id; as above.
char *audit_build_sig_payload(const char *record_id, const char *event_record_id, int64_t signed_at,
                              const orvik_audit_signature_input *in);

// Appends the export object of one stored event; -1 for a null record or a failed append.
int audit_json_append_event(audit_buf &buf, const orvik_audit_event *ev);

// Appends one CSV field (NULL or empty gives an empty field).
int audit_csv_append_field(audit_buf &buf, const char *text);

#endif  // AUDIT_JSON_H
