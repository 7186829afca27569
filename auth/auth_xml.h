// auth_xml — the reader of an application's permission declaration. A small non-validating walk
// over the file's markup that knows only the declaration's own elements and reports each command,
// signature reason and default grant through a table of callbacks. It decodes the five predefined
// entities and nothing else, and never reads a document type definition, so no entity expansion can
// happen. Keeps no state outside one walk (reentrant) and prints nothing.
#ifndef AUTH_XML_H
#define AUTH_XML_H

#include <cstddef>
#include <cstdint>

constexpr int kAuthXmlMaxRoles = 8;       // role names kept per list; later ones are dropped
constexpr size_t kAuthXmlIdSize = 64;     // ID of a command or reason, APPLICATION's NAME
constexpr size_t kAuthXmlNameSize = 192;  // NAME of a command or reason
constexpr size_t kAuthXmlRoleSize = 64;   // one role name
constexpr long kAuthXmlMaxFileBytes = 1048576;

// The reader's own result codes; a callback's non-zero answer is passed on as it is.
constexpr int kAuthXmlErrArgument = -1;  // no path, empty path or no callback table
constexpr int kAuthXmlErrOpen = -2;      // the file cannot be opened or read, or is no regular file
constexpr int kAuthXmlErrSize = -3;      // empty, or above kAuthXmlMaxFileBytes
constexpr int kAuthXmlErrMemory = -4;    // no memory for the file
constexpr int kAuthXmlErrMarkup = -5;    // broken markup

// One command as collected between its CMD tags.
struct auth_xml_cmd {
    char id[kAuthXmlIdSize];
    char name[kAuthXmlNameSize];  // empty when the tag has no NAME
    char grants[kAuthXmlMaxRoles][kAuthXmlRoleSize];
    int32_t grant_count;
    char denies[kAuthXmlMaxRoles][kAuthXmlRoleSize];
    int32_t deny_count;
};

// One signature reason as collected between its REASON tags.
struct auth_xml_reason {
    char id[kAuthXmlIdSize];
    char name[kAuthXmlNameSize];
    char grants[kAuthXmlMaxRoles][kAuthXmlRoleSize];
    int32_t grant_count;
};

// Each slot gets the caller's context first and answers 0 to go on; any other value stops the walk,
// which answers it. An empty slot is skipped. Texts and records live only during the call.
struct auth_xml_callbacks {
    int (*on_app)(void *ctx, const char *name);                            // APPLICATION with a NAME
    int (*on_default_grant)(void *ctx, const char *role);                  // GRANT in the commands' DEFAULT_RIGHTS
    int (*on_cmd)(void *ctx, const auth_xml_cmd *cmd);                     // each complete command
    int (*on_sig_default_grant)(void *ctx, const char *role);              // GRANT in the reasons' DEFAULT_RIGHTS
    int (*on_signature_reason)(void *ctx, const auth_xml_reason *reason);  // each complete reason
};

// Reads the file at path (UTF-8) whole and walks it: 0 at its end, a kAuthXmlErr* code, or the
// value a callback stopped the walk with.
int auth_xml_parse(const char *path, const auth_xml_callbacks *callbacks, void *ctx);

namespace auth_xml {

// The walk over length bytes of text (which need not end in a NUL): 0, -5 or a callback's value.
// A null callback table counts as one with every slot empty.
int parse_buffer(const char *text, size_t length, const auth_xml_callbacks *callbacks, void *ctx);

// Looks for the attribute name in the tag text [tag, end), which starts after the element name:
// 1 with its trimmed, decoded value cut to size - 1 bytes in buf, 0 when absent (buf then empty).
int get_attr(const char *tag, const char *end, const char *name, char *buf, size_t size);

// The trimmed, decoded text [start, end) of a GRANT or DENY element, cut to 63 bytes, into dst.
void copy_text(char (&dst)[kAuthXmlRoleSize], const char *start, const char *end);

// Adds a non-empty role name to the list unless the list is full or holds the name in any ASCII
// case; the name is kept with at most 63 bytes.
void add_role(char (*list)[kAuthXmlRoleSize], int32_t *count, const char *name);

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool equal_ignoring_case(const char *a, const char *b);

}  // namespace auth_xml

#endif
