// audit_json — canonical texts and exports of the audit trail, assembled in one growable buffer.
// The canonical texts are sealed byte for byte into the chain, so their key order, escaping and
// the absence of white space never change. A canonical text is read back only when rebuilding it
// from what was read gives the same bytes. Prints nothing; the only failure is allocation.
#include "audit_json.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Size of a buffer's first allocation; reserve doubles from here, so capacities run 512, 1024,
// 2048 and so on.
constexpr size_t kInitialCap = 512;
// audit_buf_appendf formats into a stack array of this size; output of 512 bytes or more is
// refused with -1 rather than cut.
constexpr size_t kScratch = 512;

// Makes room for n more bytes and the NUL: the capacity doubles from 512 until it suffices.
bool reserve(audit_buf &buf, size_t n) {
    // need counts the NUL too. Example: len 500 and n 20 give need 521, so a 512-byte buffer
    // doubles once, to 1024.
    size_t need = buf.len + n + 1;
    // A buffer with no data always allocates, even for n 0, so a successful reserve always leaves
    // data non-null.
    if (buf.data != nullptr && buf.cap >= need) return true;
    size_t cap = buf.cap != 0 ? buf.cap : kInitialCap;
    while (cap < need) cap *= 2;
    // On failure realloc leaves the old block in place, still owned by buf; the caller frees it
    // with audit_buf_free.
    char *p = static_cast<char *>(std::realloc(buf.data, cap));
    if (p == nullptr) return false;
    // A fresh block starts as an empty C text, so data is a valid string before anything is
    // appended.
    if (buf.data == nullptr) p[0] = '\0';
    buf.data = p;
    buf.cap = cap;
    return true;
}

// Copies exactly n bytes, so text need not end in a NUL, and then ends the buffer with one.
// Allocation is the only failure.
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
    // The key goes in unescaped through %s; in this file only the builders' fixed literal keys
    // reach it.
    if (audit_buf_appendf(buf, "\"%s\":", key) != 0) return -1;
    if (text == nullptr) return buf_append_raw(buf, "null", 4);
    if (buf_append_raw(buf, "\"", 1) != 0 || audit_json_escape_append(buf, text) != 0) return -1;
    return buf_append_raw(buf, "\"", 1);
}

int append_num_field(audit_buf &buf, const char *key, int64_t value) {
    return audit_buf_appendf(buf, "\"%s\":%lld", key, static_cast<long long>(value));
}

// An optional column of a stored event: empty reads as null.
const char *null_if_empty(const char *text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

// A required column of a stored event is always written as a text.
const char *or_empty(const char *text) { return text != nullptr ? text : ""; }

// number chooses which member is written: value as a decimal integer, or text as an escaped string
// or null.
struct Field {
    const char *key;
    bool number;
    const char *text;
    int64_t value;
};

// Appends {field,field,...}; stops at the first failed append.
int append_object(audit_buf &buf, const Field *fields, size_t n) {
    // On failure the bytes already appended stay in buf; the caller either frees it or throws it
    // away.
    if (buf_append_raw(buf, "{", 1) != 0) return -1;
    for (size_t i = 0; i < n; ++i) {
        const Field &f = fields[i];
        // A comma goes before every member but the first, so the object never has a trailing
        // comma.
        if (i > 0 && buf_append_comma(buf) != 0) return -1;
        int rc = f.number ? append_num_field(buf, f.key, f.value) : append_str_field(buf, f.key, f.text);
        if (rc != 0) return -1;
    }
    return buf_append_raw(buf, "}", 1);
}

// The object as a new heap text that starts in a 512-byte buffer; NULL with nothing left allocated.
char *build_object(const Field *fields, size_t n) {
    // reserve(buf, 511) gives need 0 + 511 + 1 = 512, so the first block is exactly kInitialCap.
    audit_buf buf;
    if (!reserve(buf, kInitialCap - 1) || append_object(buf, fields, n) != 0) {
        audit_buf_free(buf);
        return nullptr;
    }
    // The caller owns the text and frees it with free, since it came from realloc; same_text does
    // exactly that.
    return buf.data;
}

Field text_field(const char *key, const char *text) { return Field{key, false, text, 0}; }
Field num_field(const char *key, int64_t value) { return Field{key, true, nullptr, value}; }

// Quoting is needed only for a comma, a double quote, a line feed or a carriage return.
bool needs_csv_quotes(const char *text) { return std::strpbrk(text, ",\"\n\r") != nullptr; }

// A leading =, +, -, @, tab or carriage return makes a spreadsheet read the field as a formula.
bool starts_like_formula(const char *text) { return text[0] != '\0' && std::strchr("=+-@\t\r", text[0]) != nullptr; }

}  // namespace

// Resets buf to empty, so a freed buffer can be appended to again or freed a second time.
void audit_buf_free(audit_buf &buf) {
    std::free(buf.data);
    buf = audit_buf{};
}

// Ownership passes to the caller and buf becomes empty. The text is null when nothing was ever
// appended.
char *audit_buf_release(audit_buf &buf, size_t *out_len) {
    char *text = buf.data;
    if (out_len != nullptr) *out_len = buf.len;
    buf = audit_buf{};
    return text;
}

// text must not be null, since its length comes from strlen.
int audit_buf_append_raw(audit_buf &buf, const char *text) { return buf_append_raw(buf, text, std::strlen(text)); }

int audit_buf_appendf(audit_buf &buf, const char *format, ...) {
    char scratch[kScratch];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the full length it needed, so n of 512 or more means scratch held only a
    // cut copy.
    int n = std::vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof scratch) return -1;
    return buf_append_raw(buf, scratch, static_cast<size_t>(n));
}

// A null text appends nothing and returns 0; append_str_field writes null itself before it gets
// here.
int audit_json_escape_append(audit_buf &buf, const char *text) {
    static const char kHex[] = "0123456789abcdef";
    if (text == nullptr) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        // Room for the longest form, \u00XX, before every byte.
        if (!reserve(buf, 6)) return -1;
        char *out = buf.data + buf.len;
        unsigned char c = *p;
        // The usual case is a two-byte escape: a backslash and a letter, or a backslash and the
        // character.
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
                // Bytes from 0x20 up, including every byte of a multi-byte UTF-8 character and the
                // slash, are copied unchanged.
                out[0] = static_cast<char>(c);
                n = 1;
            }
        }
        // reserve(6) left room for six bytes plus the NUL, so this write always fits.
        buf.len += n;
        buf.data[buf.len] = '\0';
    }
    return 0;
}

// The member order here is the one kEventSpec checks; changing either makes sealed texts fail to
// read back. A null input text is written as null.
char *audit_build_event_payload(const char *record_id, int64_t timestamp, const orvik_audit_event_input *in) {
    if (record_id == nullptr || in == nullptr) return nullptr;
    const Field fields[] = {
        text_field("kind", "audit_event"),        text_field("record_id", record_id),
        num_field("timestamp", timestamp),        text_field("username", in->username),
        text_field("user_id", in->user_id),       num_field("event_type", in->event_type),
        text_field("action", in->action),         text_field("target", in->target),
        text_field("old_value", in->old_value),   text_field("new_value", in->new_value),
        text_field("reason", in->reason),         text_field("details", in->details),
        text_field("machine", in->machine),       text_field("ip_address", in->ip_address),
        text_field("session_id", in->session_id), num_field("outcome", in->outcome),
    };
    return build_object(fields, sizeof fields / sizeof fields[0]);
}

// Same scheme for a signature: kSignatureSpec must list these members in this order.
char *audit_build_sig_payload(const char *record_id, const char *event_record_id, int64_t signed_at,
                              const orvik_audit_signature_input *in) {
    if (record_id == nullptr || event_record_id == nullptr || in == nullptr) return nullptr;
    const Field fields[] = {
        text_field("kind", "electronic_signature"),
        text_field("record_id", record_id),
        text_field("event_record_id", event_record_id),
        num_field("signed_at", signed_at),
        text_field("username", in->username),
        text_field("user_id", in->user_id),
        text_field("meaning", in->meaning),
        text_field("reason", in->reason),
        text_field("attested_method", in->attested_method),
    };
    return build_object(fields, sizeof fields / sizeof fields[0]);
}

// The three flags go in as numbers, and kPolicySpec reads them back as 32-bit values.
char *audit_build_policy_payload(const char *record_id, int64_t set_at, const char *action, int32_t require_signature,
                                 int32_t require_reason, int32_t reauth_required) {
    if (record_id == nullptr || action == nullptr) return nullptr;
    const Field fields[] = {
        text_field("kind", "signature_policy"),
        text_field("record_id", record_id),
        num_field("set_at", set_at),
        text_field("action", action),
        num_field("require_signature", require_signature),
        num_field("require_reason", require_reason),
        num_field("reauth_required", reauth_required),
    };
    return build_object(fields, sizeof fields / sizeof fields[0]);
}

// The export differs from the canonical text. A null required column becomes "", an empty optional
// column becomes null, and old_value, new_value, reason and details stay exactly as read.
int audit_json_append_event(audit_buf &buf, const audit_export_row *ev) {
    if (ev == nullptr) return -1;
    const Field fields[] = {
        num_field("id", ev->id),
        text_field("record_id", or_empty(ev->record_id)),
        num_field("timestamp", ev->timestamp),
        text_field("username", or_empty(ev->username)),
        text_field("user_id", null_if_empty(ev->user_id)),
        num_field("event_type", ev->event_type),
        text_field("action", or_empty(ev->action)),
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

// Column order must match what audit_csv_append_event writes.
const char *const kAuditCsvHeader =
    "id,record_id,timestamp,username,user_id,event_type,action,target,old_value,new_value,reason,details,"
    "machine,ip_address,session_id,outcome,signature_count\n";

int audit_csv_append_event(audit_buf &buf, const audit_export_row *ev) {
    if (ev == nullptr) return -1;
    // Slot 2 is a placeholder: the loop writes event_type as a number there, so the fields keep
    // the header's order.
    const char *texts[] = {ev->username,  ev->user_id, nullptr,     ev->action,  ev->target,     ev->old_value,
                           ev->new_value, ev->reason,  ev->details, ev->machine, ev->ip_address, ev->session_id};
    // id, record_id and timestamp come first, each followed by its comma, before the loop starts.
    if (audit_buf_appendf(buf, "%lld,", static_cast<long long>(ev->id)) != 0 ||
        audit_csv_append_field(buf, ev->record_id) != 0 ||
        audit_buf_appendf(buf, ",%lld,", static_cast<long long>(ev->timestamp)) != 0)
        return -1;
    for (size_t t = 0; t < sizeof texts / sizeof texts[0]; ++t) {
        if (t > 0 && buf_append_comma(buf) != 0) return -1;
        int rc = t == 2 ? audit_buf_appendf(buf, "%d", ev->event_type) : audit_csv_append_field(buf, texts[t]);
        if (rc != 0) return -1;
    }
    // outcome and signature_count close the line, followed by a line feed.
    return audit_buf_appendf(buf, ",%d,%d\n", ev->outcome, ev->signature_count);
}

// Besides byte structure, this refuses overlong forms, surrogates and code points above 0x10FFFF.
// Example: E0 80 80 gives cp 0, below min 0x800, so it is refused; ED A0 80 gives 0xD800, a
// surrogate.
bool audit_text_is_utf8(const char *text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        unsigned char c = *p++;
        if (c < 0x80) continue;
        int more;
        uint32_t cp, min;
        // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;  // a continuation byte, or a lead byte no character starts with
        }
        // The scan never reads past the text: a NUL fails the continuation test and stops the
        // loop.
        for (; more > 0; --more, ++p) {
            if ((*p & 0xC0) != 0x80) return false;  // also the NUL that ends the text too early
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

int audit_csv_append_field(audit_buf &buf, const char *text) {
    // A null field and an empty one both write nothing, so CSV cannot tell them apart.
    if (text == nullptr || text[0] == '\0') return 0;
    bool formula = starts_like_formula(text);
    if (!formula && !needs_csv_quotes(text)) return audit_buf_append_raw(buf, text);
    // A formula-like text gets a leading apostrophe inside the quotes. Example: =SUM(A1) is
    // written as "'=SUM(A1)".
    if (buf_append_raw(buf, formula ? "\"'" : "\"", formula ? 2 : 1) != 0) return -1;
    for (const char *p = text; *p != '\0'; ++p) {
        // A double quote is doubled; any other byte is appended as a one-byte piece taken straight
        // from text.
        const char *piece = *p == '"' ? "\"\"" : p;
        if (buf_append_raw(buf, piece, *p == '"' ? 2 : 1) != 0) return -1;
    }
    return buf_append_raw(buf, "\"", 1);
}

namespace {

// Reads the flat objects the canonical builders write: no white space, members of texts, decimal
// integers and null. Escapes are decoded as JSON defines them; the caller rebuilds the text to
// make sure they were the ones the builder writes.
class ObjectReader {
public:
    // Works on exactly len bytes through p_ and end_, so the text does not need a NUL at the end.
    ObjectReader(const char *text, size_t len) : p_(text), end_(text + len) {}

    // 0, -2 for a text that is not such an object; throws std::bad_alloc.
    int read(std::vector<audit_json_member> *out) {
        if (!take('{')) return -2;
        // Accepts an empty object; any bytes after the closing brace are refused.
        if (take('}')) return p_ == end_ ? 0 : -2;
        do {
            audit_json_member m;
            // Members are kept in the order read and duplicates are not merged; read_expected
            // checks them by position.
            if (!take('"') || !string(&m.key) || !take(':') || !value(&m)) return -2;
            out->push_back(std::move(m));
        } while (take(','));
        return take('}') && p_ == end_ ? 0 : -2;
    }

private:
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool value(audit_json_member *m) {
        if (p_ == end_) return false;
        if (take('"')) {
            m->kind = audit_json_member::Text;
            return string(&m->text);
        }
        // Only null is taken as a literal; anything else, true and false included, must parse as a
        // number.
        if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4;
            m->kind = audit_json_member::Null;
            return true;
        }
        m->kind = audit_json_member::Number;
        return number(&m->number);
    }
    // The rest of a string after its opening quote. A NUL byte cannot be in a C text, so \u0000 is
    // refused; so are escapes beyond ASCII, which the builder never writes.
    bool string(std::string *out) {
        while (p_ != end_) {
            unsigned char c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            // Raw control bytes are refused, because the builder always escapes them.
            if (c < 0x20) return false;
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (p_ == end_) return false;
            char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/': out->push_back(e); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                if (end_ - p_ < 4) return false;
                unsigned v = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = *p_++;
                    int d = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (d < 0) return false;
                    v = v * 16 + static_cast<unsigned>(d);
                }
                if (v == 0 || v >= 0x80) return false;
                out->push_back(static_cast<char>(v));
                break;
            }
            default: return false;
            }
        }
        // Reached when the input ends before the closing quote.
        return false;
    }
    bool number(int64_t *out) {
        bool negative = take('-');
        // Leading zeros and -0 are accepted here; the rebuild in same_text rejects them, since the
        // builder writes neither.
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
        // Accumulated as a negative value, so that INT64_MIN fits.
        int64_t v = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            int d = *p_++ - '0';
            // Checks that v * 10 - d stays at or above INT64_MIN before computing it, so the value
            // cannot overflow.
            if (v < (INT64_MIN + d) / 10) return false;
            v = v * 10 - d;
        }
        // 9223372036854775808 without a minus sign has no positive int64_t counterpart.
        if (!negative && v == INT64_MIN) return false;
        *out = negative ? v : -v;
        return true;
    }

    // Next byte to read; only advanced, never past end_.
    const char *p_;
    const char *end_;
};

// What a member must be: a fixed text, any text, a text or null, or a number of the given range.
struct Expect {
    // Member name that must appear at this position.
    const char *key;
    enum { Fixed, Text, TextOrNull, Number32, Number64 } kind;
    // Used only by Fixed kinds; null otherwise.
    const char *fixed;
};

// Reads the object and checks its members against spec, in order.
int read_expected(const char *text, size_t len, const Expect *spec, size_t n,
                  std::vector<audit_json_member> *members) try {
    // The out vector is cleared first, so members from an earlier read never mix in.
    members->clear();
    if (text == nullptr) return -2;
    int rc = ObjectReader(text, len).read(members);
    if (rc != 0) return rc;
    // The member count must match exactly: no extra members and none left out.
    if (members->size() != n) return -2;
    for (size_t i = 0; i < n; ++i) {
        const audit_json_member &m = (*members)[i];
        const Expect &e = spec[i];
        // Keys are compared by position, so any reordered object is refused.
        if (m.key != e.key) return -2;
        bool ok = false;
        switch (e.kind) {
        case Expect::Fixed: ok = m.kind == audit_json_member::Text && m.text == e.fixed; break;
        case Expect::Text: ok = m.kind == audit_json_member::Text; break;
        // Accepts both Text and Null members.
        case Expect::TextOrNull: ok = m.kind != audit_json_member::Number; break;
        case Expect::Number32:
            // Checking the range here means the later casts to int32_t cannot wrap.
            ok = m.kind == audit_json_member::Number && m.number >= INT32_MIN && m.number <= INT32_MAX;
            break;
        case Expect::Number64: ok = m.kind == audit_json_member::Number; break;
        }
        if (!ok) return -2;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return -1;
}

// The returned pointer lives in m.text, so it is valid only while the members vector is kept
// unchanged.
const char *text_of(const audit_json_member &m) { return m.kind == audit_json_member::Text ? m.text.c_str() : nullptr; }

// 0 when rebuilt (a heap text, freed here) holds exactly the len bytes of text; -1 when it is
// missing, -2 when it differs.
int same_text(char *rebuilt, const char *text, size_t len) {
    // Rebuilt is null only on allocation failure, since every caller passes non-null arguments.
    if (rebuilt == nullptr) return -1;
    // Comparing the length first also refuses a text with a NUL inside its len bytes.
    bool same = std::strlen(rebuilt) == len && std::memcmp(rebuilt, text, len) == 0;
    std::free(rebuilt);
    return same ? 0 : -2;
}

constexpr Expect kEventSpec[] = {
    {"kind", Expect::Fixed, "audit_event"},      {"record_id", Expect::Text, nullptr},
    {"timestamp", Expect::Number64, nullptr},    {"username", Expect::TextOrNull, nullptr},
    {"user_id", Expect::TextOrNull, nullptr},    {"event_type", Expect::Number32, nullptr},
    {"action", Expect::TextOrNull, nullptr},     {"target", Expect::TextOrNull, nullptr},
    {"old_value", Expect::TextOrNull, nullptr},  {"new_value", Expect::TextOrNull, nullptr},
    {"reason", Expect::TextOrNull, nullptr},     {"details", Expect::TextOrNull, nullptr},
    {"machine", Expect::TextOrNull, nullptr},    {"ip_address", Expect::TextOrNull, nullptr},
    {"session_id", Expect::TextOrNull, nullptr}, {"outcome", Expect::Number32, nullptr},
};

constexpr Expect kSignatureSpec[] = {
    {"kind", Expect::Fixed, "electronic_signature"},  {"record_id", Expect::Text, nullptr},
    {"event_record_id", Expect::Text, nullptr},       {"signed_at", Expect::Number64, nullptr},
    {"username", Expect::TextOrNull, nullptr},        {"user_id", Expect::TextOrNull, nullptr},
    {"meaning", Expect::TextOrNull, nullptr},         {"reason", Expect::TextOrNull, nullptr},
    {"attested_method", Expect::TextOrNull, nullptr},
};

constexpr Expect kPolicySpec[] = {
    {"kind", Expect::Fixed, "signature_policy"},
    {"record_id", Expect::Text, nullptr},
    {"set_at", Expect::Number64, nullptr},
    {"action", Expect::Text, nullptr},
    {"require_signature", Expect::Number32, nullptr},
    {"require_reason", Expect::Number32, nullptr},
    {"reauth_required", Expect::Number32, nullptr},
};

}  // namespace

// The try block catches allocation failures from the std::string copies below and from the
// rebuild.
int audit_read_policy_payload(const char *text, size_t len, audit_sealed_policy *out) try {
    std::vector<audit_json_member> &m = out->members;
    int rc = read_expected(text, len, kPolicySpec, sizeof kPolicySpec / sizeof kPolicySpec[0], &m);
    if (rc != 0) return rc;
    // The policy copies its texts into out, so they do not depend on out->members.
    out->record_id = m[1].text;
    out->set_at = m[2].number;
    out->action = m[3].text;
    out->require_signature = static_cast<int32_t>(m[4].number);
    out->require_reason = static_cast<int32_t>(m[5].number);
    out->reauth_required = static_cast<int32_t>(m[6].number);
    return same_text(audit_build_policy_payload(out->record_id.c_str(), out->set_at, out->action.c_str(),
                                                out->require_signature, out->require_reason, out->reauth_required),
                     text, len);
} catch (const std::bad_alloc &) {
    return -1;
}

// No try block is needed: read_expected catches its own allocation failures, and the builder
// returns null instead of throwing.
int audit_read_event_payload(const char *text, size_t len, audit_sealed_event *out) {
    std::vector<audit_json_member> &m = out->members;
    int rc = read_expected(text, len, kEventSpec, sizeof kEventSpec / sizeof kEventSpec[0], &m);
    if (rc != 0) return rc;
    // The event's texts point into out->members, so out must outlive every use of record_id and
    // input.
    out->record_id = m[1].text.c_str();
    out->timestamp = m[2].number;
    orvik_audit_event_input &in = out->input;
    in.username = text_of(m[3]);
    in.user_id = text_of(m[4]);
    in.event_type = static_cast<int32_t>(m[5].number);
    in.action = text_of(m[6]);
    in.target = text_of(m[7]);
    in.old_value = text_of(m[8]);
    in.new_value = text_of(m[9]);
    in.reason = text_of(m[10]);
    in.details = text_of(m[11]);
    in.machine = text_of(m[12]);
    in.ip_address = text_of(m[13]);
    in.session_id = text_of(m[14]);
    in.outcome = static_cast<int32_t>(m[15].number);
    // -1 when the rebuild cannot be allocated, -2 when its bytes differ from text.
    return same_text(audit_build_event_payload(out->record_id, out->timestamp, &in), text, len);
}

int audit_read_sig_payload(const char *text, size_t len, audit_sealed_signature *out) {
    std::vector<audit_json_member> &m = out->members;
    int rc = read_expected(text, len, kSignatureSpec, sizeof kSignatureSpec / sizeof kSignatureSpec[0], &m);
    if (rc != 0) return rc;
    // Like the event, the signature's texts point into out->members and stay valid while out does.
    out->record_id = m[1].text.c_str();
    out->event_record_id = m[2].text.c_str();
    out->signed_at = m[3].number;
    orvik_audit_signature_input &in = out->input;
    in.username = text_of(m[4]);
    in.user_id = text_of(m[5]);
    in.meaning = text_of(m[6]);
    in.reason = text_of(m[7]);
    in.attested_method = text_of(m[8]);
    return same_text(audit_build_sig_payload(out->record_id, out->event_record_id, out->signed_at, &in), text, len);
}
