// auth_name_fold — the one rule by which directory names compare: Unicode simple case folding, as
// a directory server compares its names. Sign-in, lockout, import and the "already local" flag all
// compare through it, so no two of them can disagree about whether two spellings are one person.
// Never touches the process locale.
#ifndef AUTH_NAME_FOLD_H
#define AUTH_NAME_FOLD_H

#include <cstddef>
#include <string>

struct sqlite3;

// The folded form of a UTF-8 text: every character by its simple case folding; bytes that are no
// valid UTF-8 are kept as they are. Two names are one when their folded forms are equal.
std::string auth_name_fold(const char *text, size_t len);
std::string auth_name_fold(const std::string &text);

// Whether two UTF-8 names are one name, letter case aside; null reads as empty.
bool auth_names_equal(const char *a, const char *b);

// The collation that SQL uses for directory names and DNs.
extern const char kAuthNameCollation[];

// Registers kAuthNameCollation on db. 0, or -12 when SQLite refuses it.
int auth_name_fold_register(sqlite3 *db);

#endif
