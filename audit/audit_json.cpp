// audit_json — canonical texts and exports of the audit trail, assembled in one growable buffer.
// The canonical texts are sealed byte for byte into the chain, so their key order, escaping and
// the absence of white space never change. Prints nothing; the only failure is allocation.
#include "audit_json.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kInitialCap = 512;
constexpr size_t kScratch = 512;

// Makes room for n more bytes and the NUL: the capacity doubles from 512 until it suffices.
bool reserve(audit_buf &buf, size_t n) {
    size_t need = buf.len + n + 1;
    if (buf.data != nullptr && buf.cap >= need) return true;
    size_t cap = buf.cap != 0 ? buf.cap : kInitialCap;
    while (cap < need) cap *= 2;
    char *p = static_cast<char *>(std::realloc(buf.data, cap));
    if (p == nullptr) return false;
    if (buf.data == nullptr) p[0] = '\0';
    buf.data = p;
    buf.cap = cap;
    return true;
}

int buf_append_raw(audit_buf &buf, const char *text, size_t n) {
    if (!reserve(buf, n)) return -1;
    std::memcpy(buf.data + buf.len, text, n);
    buf.len += n;
    buf.data[buf.len] = '\0';
    return 0;
}

int buf_append_comma(audit_buf &buf) { return buf_append_raw(buf, ",", 1); }

// "key":"escaped text", or "key":null for a null text.
int append_str_field(audit_buf &buf, const char *key, const char *text) {
    if (audit_buf_appendf(buf, "\"%s\":", key) != 0) return -1;
    if (text == nullptr) return buf_append_raw(buf, "null", 4);
    if (buf_append_raw(buf, "\"", 1) != 0 || audit_json_escape_append(buf, text) != 0) return -1;
    return buf_append_raw(buf, "\"", 1);
}

int append_num_field(audit_buf &buf, const char *key, int64_t value) {
    return audit_buf_appendf(buf, "\"%s\":%lld", key, static_cast<long long>(value));
}

// A fixed field of a stored event: empty reads as null.
const char *null_if_empty(const char *field) { return field[0] != '\0' ? field : nullptr; }

struct Field {
    const char *key;
    bool number;
    const char *text;
    int64_t value;
};

// Appends {field,field,...}; stops at the first failed append.
int append_object(audit_buf &buf, const Field *fields, size_t n) {
    if (buf_append_raw(buf, "{", 1) != 0) return -1;
    for (size_t i = 0; i < n; ++i) {
        const Field &f = fields[i];
        if (i > 0 && buf_append_comma(buf) != 0) return -1;
        int rc = f.number ? append_num_field(buf, f.key, f.value) : append_str_field(buf, f.key, f.text);
        if (rc != 0) return -1;
    }
    return buf_append_raw(buf, "}", 1);
}

// The object as a new heap text that starts in a 512-byte buffer; NULL with nothing left allocated.
char *build_object(const Field *fields, size_t n) {
    audit_buf buf;
    if (!reserve(buf, kInitialCap - 1) || append_object(buf, fields, n) != 0) {
        audit_buf_free(buf);
        return nullptr;
    }
    return buf.data;
}

Field text_field(const char *key, const char *text) { return Field{key, false, text, 0}; }
Field num_field(const char *key, int64_t value) { return Field{key, true, nullptr, value}; }

bool needs_csv_quotes(const char *text) { return std::strpbrk(text, ",\"\n\r") != nullptr; }

// A leading =, +, -, @, tab or carriage return makes a spreadsheet read the field as a formula.
bool starts_like_formula(const char *text) {
    return text[0] != '\0' && std::strchr("=+-@\t\r", text[0]) != nullptr;
}

}  // namespace

void audit_buf_free(audit_buf &buf) {
    std::free(buf.data);
    buf = audit_buf{};
}

char *audit_buf_release(audit_buf &buf, size_t *out_len) {
    char *text = buf.data;
    if (out_len != nullptr) *out_len = buf.len;
    buf = audit_buf{};
    return text;
}

int audit_buf_append_raw(audit_buf &buf, const char *text) { return buf_append_raw(buf, text, std::strlen(text)); }

int audit_buf_appendf(audit_buf &buf, const char *format, ...) {
    char scratch[kScratch];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof scratch) return -1;
    return buf_append_raw(buf, scratch, static_cast<size_t>(n));
}

int audit_json_escape_append(audit_buf &buf, const char *text) {
    static const char kHex[] = "0123456789abcdef";
    if (text == nullptr) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        // Room for the longest form, \u00XX, before every byte.
        if (!reserve(buf, 6)) return -1;
        char *out = buf.data + buf.len;
        unsigned char c = *p;
        size_t n = 2;
        out[0] = '\\';
        switch (c) {
        case '"': out[1] = '"'; break;
        case '\\': out[1] = '\\'; break;
        case 8: out[1] = 'b'; break;
        case 9: out[1] = 't'; break;
        case 10: out[1] = 'n'; break;
        case 12: out[1] = 'f'; break;
        case 13: out[1] = 'r'; break;
        default:
            if (c < 0x20) {
                std::memcpy(out + 1, "u00", 3);
                out[4] = kHex[c >> 4];
                out[5] = kHex[c & 15];
                n = 6;
            } else {
                out[0] = static_cast<char>(c);
                n = 1;
            }
        }
        buf.len += n;
        buf.data[buf.len] = '\0';
    }
    return 0;
}

char *audit_build_event_payload(const char *record_id, int64_t timestamp, const orvik_audit_event_input *in) {
    if (record_id == nullptr || in == nullptr) return nullptr;
    const Field fields[] = {
        text_field("kind", "audit_event"),      text_field("record_id", record_id),
        num_field("timestamp", timestamp),      text_field("username", in->username),
        text_field("user_id", in->user_id),     num_field("event_type", in->event_type),
        text_field("action", in->action),       text_field("target", in->target),
        text_field("old_value", in->old_value), text_field("new_value", in->new_value),
        text_field("reason", in->reason),       text_field("details", in->details),
        text_field("machine", in->machine),     text_field("ip_address", in->ip_address),
        text_field("session_id", in->session_id), num_field("outcome", in->outcome),
    };
    return build_object(fields, sizeof fields / sizeof fields[0]);
}

char *audit_build_sig_payload(const char *record_id, const char *event_record_id, int64_t signed_at,
                              const orvik_audit_signature_input *in) {
    if (record_id == nullptr || event_record_id == nullptr || in == nullptr) return nullptr;
    const Field fields[] = {
        text_field("kind", "electronic_signature"), text_field("record_id", record_id),
        text_field("event_record_id", event_record_id), num_field("signed_at", signed_at),
        text_field("username", in->username),       text_field("user_id", in->user_id),
        text_field("meaning", in->meaning),         text_field("reason", in->reason),
        text_field("attested_method", in->attested_method),
    };
    return build_object(fields, sizeof fields / sizeof fields[0]);
}

int audit_json_append_event(audit_buf &buf, const orvik_audit_event *ev) {
    if (ev == nullptr) return -1;
    const Field fields[] = {
        num_field("id", ev->id),
        text_field("record_id", ev->record_id),
        num_field("timestamp", ev->timestamp),
        text_field("username", ev->username),
        text_field("user_id", null_if_empty(ev->user_id)),
        num_field("event_type", ev->event_type),
        text_field("action", ev->action),
        text_field("target", null_if_empty(ev->target)),
        text_field("old_value", ev->old_value),
        text_field("new_value", ev->new_value),
        text_field("reason", ev->reason),
        text_field("details", ev->details),
        text_field("machine", null_if_empty(ev->machine)),
        text_field("ip_address", null_if_empty(ev->ip_address)),
        text_field("session_id", null_if_empty(ev->session_id)),
        num_field("outcome", ev->outcome),
        num_field("signature_count", ev->signature_count),
    };
    return append_object(buf, fields, sizeof fields / sizeof fields[0]);
}

int audit_csv_append_field(audit_buf &buf, const char *text) {
    if (text == nullptr || text[0] == '\0') return 0;
    bool formula = starts_like_formula(text);
    if (!formula && !needs_csv_quotes(text)) return audit_buf_append_raw(buf, text);
    if (buf_append_raw(buf, formula ? "\"'" : "\"", formula ? 2 : 1) != 0) return -1;
    for (const char *p = text; *p != '\0'; ++p) {
        const char *piece = *p == '"' ? "\"\"" : p;
        if (buf_append_raw(buf, piece, *p == '"' ? 2 : 1) != 0) return -1;
    }
    return buf_append_raw(buf, "\"", 1);
}
