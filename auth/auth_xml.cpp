// auth_xml — one pass from left to right over the declaration; every search is bounded by the end of
// the text, so a text without a final NUL or with NUL bytes inside is walked safely.
#include "auth_xml.h"

#include "bounded_file.h"
#include "auth_text.h"
#include "utf8_cut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace auth_xml {

namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_n(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const char *find_byte(const char *p, const char *end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char *>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

const char *find_comment_end(const char *p, const char *end) {
    while ((p = find_byte(p, end, '-')) != nullptr) {
        if (end - p >= 3 && p[1] == '-' && p[2] == '>') return p;
        ++p;
    }
    return nullptr;
}

struct Entity {
    const char *text;
    size_t len;
    char value;
};

constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Trims [start, end), decodes the five entities and writes the result into dst of size bytes, cut
// to size - 1 bytes at a character boundary and zero-filled. One byte beyond the limit is decoded
// so that the cut can tell whether it would split a character.
void decode_into(char *dst, size_t size, const char *start, const char *end) {
    if (dst == nullptr || size == 0) return;
    while (start < end && is_space(*start)) ++start;
    while (end > start && is_space(end[-1])) --end;
    size_t n = 0;
    const char *p = start;
    while (p < end && n < size) {
        char c = *p++;
        if (c == '&') {
            for (const Entity &e : kEntities) {
                if (static_cast<size_t>(end - (p - 1)) >= e.len && std::memcmp(p - 1, e.text, e.len) == 0) {
                    c = e.value;
                    p += e.len - 1;
                    break;
                }
            }
        }
        dst[n++] = c;
    }
    size_t keep = halvo_text::utf8_cut_len(dst, n, size - 1);
    std::memset(dst + keep, 0, size - keep);
}

enum class Element {
    Other,
    Application,
    CmdAccess,
    DefaultRights,
    Cmd,
    Grant,
    Deny,
    SignatureReasons,
    Reason,
};

struct ElementName {
    const char *name;
    Element element;
};

constexpr ElementName kElements[] = {
    {"APPLICATION", Element::Application},
    {"CMDACCESS", Element::CmdAccess},
    {"DEFAULT_RIGHTS", Element::DefaultRights},
    {"CMD", Element::Cmd},
    {"GRANT", Element::Grant},
    {"DENY", Element::Deny},
    {"SIGNATURE_REASONS", Element::SignatureReasons},
    {"REASON", Element::Reason},
};

Element element_of(const char *name, const char *name_end) {
    size_t len = static_cast<size_t>(name_end - name);
    for (const ElementName &e : kElements) {
        if (std::strlen(e.name) == len && equal_n(name, e.name, len)) return e.element;
    }
    return Element::Other;
}

struct Tag {
    Element element;
    bool end_tag;       // </...>
    bool empty;         // <.../>
    const char *attrs;  // just after the element name
    const char *close;  // the closing angle bracket
};

struct Walk {
    const auth_xml_callbacks *cb;
    void *ctx;
    const char *end;  // end of the whole text
    const char *pos;  // where the walk goes on
    bool commands = false;
    bool command_defaults = false;
    bool command_open = false;
    bool reasons = false;
    bool reason_defaults = false;
    bool reason_open = false;
    auth_xml_cmd cmd;
    auth_xml_reason reason;
};

// Reads the element text after a GRANT or DENY start tag; the walk goes on at the next tag.
int read_text(Walk &w, const Tag &t, char (&dst)[kAuthXmlRoleSize]) {
    const char *lt = find_byte(t.close + 1, w.end, '<');
    if (lt == nullptr) return kAuthXmlErrMarkup;
    copy_text(dst, t.close + 1, lt);
    w.pos = lt;
    return 0;
}

// Clears the record and reads ID and NAME; false when the ID is missing or empty.
template <typename Record>
bool open_record(const Tag &t, Record &r) {
    std::memset(&r, 0, sizeof r);
    if (!get_attr(t.attrs, t.close, "ID", r.id, sizeof r.id) || r.id[0] == '\0') return false;
    get_attr(t.attrs, t.close, "NAME", r.name, sizeof r.name);
    return true;
}

int report_cmd(Walk &w) {
    w.command_open = false;
    return w.cb->on_cmd != nullptr ? w.cb->on_cmd(w.ctx, &w.cmd) : 0;
}

int report_reason(Walk &w) {
    w.reason_open = false;
    return w.cb->on_signature_reason != nullptr ? w.cb->on_signature_reason(w.ctx, &w.reason) : 0;
}

// The rules inside one section: its DEFAULT_RIGHTS, its record element (CMD or REASON) and the
// GRANT texts, plus DENY for commands. A start tag of the record element drops an open record.
template <typename Record>
int section_rules(Walk &w, const Tag &t, Element record_element, bool &defaults, bool &open, Record &record,
                  int (*report)(Walk &), int (*on_default)(void *, const char *)) {
    constexpr bool kHasDenies = std::is_same<Record, auth_xml_cmd>::value;
    if (t.element == Element::DefaultRights) {
        defaults = !t.end_tag;
        return 0;
    }
    if (t.element == record_element) {
        if (t.end_tag) return open ? report(w) : 0;
        open = open_record(t, record);
        return open && t.empty ? report(w) : 0;
    }
    const bool deny = t.element == Element::Deny;
    if ((t.element != Element::Grant && !(kHasDenies && deny)) || t.end_tag || t.empty) return 0;
    char role[kAuthXmlRoleSize];
    int rc = read_text(w, t, role);
    if (rc != 0 || role[0] == '\0') return rc;
    if (deny) {
        if constexpr (kHasDenies) {
            if (open) add_role(record.denies, &record.deny_count, role);
        }
    } else if (open) {
        add_role(record.grants, &record.grant_count, role);
    } else if (defaults && on_default != nullptr) {
        return on_default(w.ctx, role);
    }
    return 0;
}

int handle_tag(Walk &w, const Tag &t) {
    switch (t.element) {
    case Element::Application: {
        if (t.end_tag || w.cb->on_app == nullptr) return 0;
        char name[kAuthXmlIdSize];
        if (!get_attr(t.attrs, t.close, "NAME", name, sizeof name) || name[0] == '\0') return 0;
        return w.cb->on_app(w.ctx, name);
    }
    case Element::CmdAccess:
        w.commands = !t.end_tag;
        if (t.end_tag) w.command_defaults = w.command_open = false;
        return 0;
    case Element::SignatureReasons:
        w.reasons = !t.end_tag;
        if (t.end_tag) w.reason_defaults = w.reason_open = false;
        return 0;
    default:
        // The reason section's rules win while both sections are open.
        if (w.reasons) {
            return section_rules(w, t, Element::Reason, w.reason_defaults, w.reason_open, w.reason, report_reason,
                                 w.cb->on_sig_default_grant);
        }
        if (w.commands) {
            return section_rules(w, t, Element::Cmd, w.command_defaults, w.command_open, w.cmd, report_cmd,
                                 w.cb->on_default_grant);
        }
        return 0;
    }
}

constexpr auth_xml_callbacks kNoCallbacks = {};

}  // namespace

bool equal_ignoring_case(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return a == b;
    size_t n = std::strlen(a);
    return std::strlen(b) == n && equal_n(a, b, n);
}

int get_attr(const char *tag, const char *end, const char *name, char *buf, size_t size) {
    if (buf != nullptr && size > 0) std::memset(buf, 0, size);
    if (tag == nullptr || end == nullptr || name == nullptr || name[0] == '\0') return 0;
    size_t n = std::strlen(name);
    for (const char *p = tag + 1; p < end && static_cast<size_t>(end - p) >= n; ++p) {
        if (!is_space(p[-1]) || !equal_n(p, name, n)) continue;
        const char *q = p + n;
        while (q < end && is_space(*q)) ++q;
        if (q >= end || *q != '=') continue;
        ++q;
        while (q < end && is_space(*q)) ++q;
        if (q >= end || (*q != '"' && *q != '\'')) continue;
        const char *close = find_byte(q + 1, end, *q);
        if (close == nullptr) return 0;
        decode_into(buf, size, q + 1, close);
        return 1;
    }
    return 0;
}

void copy_text(char (&dst)[kAuthXmlRoleSize], const char *start, const char *end) {
    decode_into(dst, sizeof dst, start, end);
}

void add_role(char (*list)[kAuthXmlRoleSize], int32_t *count, const char *name) {
    if (list == nullptr || count == nullptr || name == nullptr || name[0] == '\0') return;
    if (*count < 0 || *count >= kAuthXmlMaxRoles) return;
    for (int32_t i = 0; i < *count; ++i) {
        if (equal_ignoring_case(list[i], name)) return;
    }
    auth_text_copy(list[*count], kAuthXmlRoleSize, name);
    ++*count;
}

int parse_buffer(const char *text, size_t length, const auth_xml_callbacks *callbacks, void *ctx) {
    if (text == nullptr) return 0;
    Walk w;
    w.cb = callbacks != nullptr ? callbacks : &kNoCallbacks;
    w.ctx = ctx;
    w.end = text + length;
    w.pos = text;
    while (w.pos < w.end) {
        const char *lt = find_byte(w.pos, w.end, '<');
        if (lt == nullptr) return 0;  // what follows the last tag is character data
        size_t left = static_cast<size_t>(w.end - lt);
        if (left >= 4 && std::memcmp(lt, "<!--", 4) == 0) {
            if (left < 7) return kAuthXmlErrMarkup;
            const char *close = find_comment_end(lt + 4, w.end);
            if (close == nullptr) return kAuthXmlErrMarkup;
            w.pos = close + 3;
            continue;
        }
        const char *gt = find_byte(lt + 1, w.end, '>');
        if (gt == nullptr) return kAuthXmlErrMarkup;
        w.pos = gt + 1;
        // Declarations, processing instructions and document types are skipped up to their first
        // closing bracket; what an internal subset declares is never looked at.
        if (lt[1] == '?' || lt[1] == '!') continue;

        Tag t;
        t.end_tag = lt[1] == '/';
        t.empty = gt[-1] == '/' && gt - 1 > lt;
        const char *name = lt + (t.end_tag ? 2 : 1);
        const char *name_end = name;
        while (name_end < gt && !is_space(*name_end) && *name_end != '/') ++name_end;
        t.element = element_of(name, name_end);
        t.attrs = name_end;
        t.close = gt;
        int rc = handle_tag(w, t);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace auth_xml

int auth_xml_parse(const char *path, const auth_xml_callbacks *callbacks, void *ctx) {
    if (path == nullptr || path[0] == '\0' || callbacks == nullptr) return kAuthXmlErrArgument;
    int fd = -1;
    uint64_t size = 0;
    halvo_file::Status opened = halvo_file::open_regular(path, kAuthXmlMaxFileBytes, &fd, &size);
    if (opened == halvo_file::kTooLarge) return kAuthXmlErrSize;
    if (opened != halvo_file::kOk) return kAuthXmlErrOpen;
    if (size < 1) {
        halvo_file::close_fd(fd);
        return kAuthXmlErrSize;
    }
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr) {
        halvo_file::close_fd(fd);
        return kAuthXmlErrMemory;
    }
    halvo_file::Status got = halvo_file::read_exact(fd, text, static_cast<size_t>(size));
    halvo_file::close_fd(fd);
    int rc = kAuthXmlErrOpen;
    if (got == halvo_file::kOk) {
        text[size] = '\0';
        rc = auth_xml::parse_buffer(text, static_cast<size_t>(size), callbacks, ctx);
    }
    std::free(text);
    return rc;
}
