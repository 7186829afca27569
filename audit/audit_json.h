// audit_json — every text the audit library writes: the canonical event and signature texts that
// the integrity chain seals, and the JSON and CSV exports; and the reading of a canonical text
// back into the write that sealed it. Pure functions on caller-owned buffers.
#ifndef AUDIT_JSON_H
#define AUDIT_JSON_H

#include "orvik_audit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The canonical text of the signature policy of action set at set_at, sealed under record_id; as
// above. The flags are written as given (the library passes 0 or 1).
char *audit_build_policy_payload(const char *record_id, int64_t set_at, const char *action, int32_t require_signature,
                                 int32_t require_reason, int32_t reauth_required);

// One member of a canonical text read back: null, a text or a number.
struct audit_json_member {
    enum Kind { Null, Text, Number };
    std::string key;
    Kind kind = Null;
    std::string text;
    int64_t number = 0;
};

// A canonical event text read back: the input of the write that sealed it, whose texts point into
// members, with the record id and the storage time. Not copyable: the input points into it.
struct audit_sealed_event {
    audit_sealed_event() = default;
    audit_sealed_event(const audit_sealed_event &) = delete;
    audit_sealed_event &operator=(const audit_sealed_event &) = delete;
    std::vector<audit_json_member> members;
    const char *record_id = nullptr;
    int64_t timestamp = 0;
    orvik_audit_event_input input{};
};

// A canonical signature text read back, as above, with the signed event's record id.
struct audit_sealed_signature {
    audit_sealed_signature() = default;
    audit_sealed_signature(const audit_sealed_signature &) = delete;
    audit_sealed_signature &operator=(const audit_sealed_signature &) = delete;
    std::vector<audit_json_member> members;
    const char *record_id = nullptr;
    const char *event_record_id = nullptr;
    int64_t signed_at = 0;
    orvik_audit_signature_input input{};
};

// A canonical policy text read back, with its record id and the time it was set.
struct audit_sealed_policy {
    std::vector<audit_json_member> members;
    std::string record_id;
    int64_t set_at = 0;
    std::string action;
    int32_t require_signature = 0;
    int32_t require_reason = 0;
    int32_t reauth_required = 0;
};

// Reads a canonical policy text back; as below for audit_build_policy_payload.
int audit_read_policy_payload(const char *text, size_t len, audit_sealed_policy *out);

// Reads the len bytes of a canonical event text back; 0, -1 when an allocation fails, -2 when the
// text is not one that audit_build_event_payload writes (byte for byte).
int audit_read_event_payload(const char *text, size_t len, audit_sealed_event *out);

// Reads a canonical signature text back; as above for audit_build_sig_payload.
int audit_read_sig_payload(const char *text, size_t len, audit_sealed_signature *out);

// One stored event as the exports write it: every text whole, as its row holds it (NULL for SQL
// NULL), so that an export is a true copy of the trail and not of the query record's fixed fields.
struct audit_export_row {
    int64_t id = 0;
    const char *record_id = nullptr;
    int64_t timestamp = 0;
    const char *username = nullptr;
    const char *user_id = nullptr;
    int32_t event_type = 0;
    const char *action = nullptr;
    const char *target = nullptr;
    const char *old_value = nullptr;
    const char *new_value = nullptr;
    const char *reason = nullptr;
    const char *details = nullptr;
    const char *machine = nullptr;
    const char *ip_address = nullptr;
    const char *session_id = nullptr;
    int32_t outcome = 0;
    int32_t signature_count = 0;
};

// Whether text is valid UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing
// beyond U+10FFFF. The exports and the chain's readers parse every text as UTF-8.
bool audit_text_is_utf8(const char *text);

// Appends the export object of one stored event; -1 for a null record or a failed append.
int audit_json_append_event(audit_buf &buf, const audit_export_row *ev);

// The header line of the CSV export, with its line feed.
extern const char *const kAuditCsvHeader;

// Appends the CSV line of one stored event, with its line feed; -1 as above.
int audit_csv_append_event(audit_buf &buf, const audit_export_row *ev);

// Appends one CSV field (NULL or empty gives an empty field).
int audit_csv_append_field(audit_buf &buf, const char *text);

#endif  // AUDIT_JSON_H
