// auth_name_fold — the rules by which directory names compare, as a directory server compares them:
// a DN by Unicode simple case folding of its text (its structure untouched), a person's name by
// compatibility normalisation (NFKC) with simple case folding. Sign-in, lockout, import and the
// "already local" flag all compare through them, so no two of them can disagree about whether two
// spellings are one person. Never touches the process locale.
#ifndef AUTH_NAME_FOLD_H
#define AUTH_NAME_FOLD_H

#include <cstddef>
#include <string>

struct sqlite3;

// The folded form of a UTF-8 text: every character by its simple case folding; bytes that are no
// valid UTF-8 are kept as they are. Two names are one when their folded forms are equal.
std::string auth_name_fold(const char *text, size_t len);
std::string auth_name_fold(const std::string &text);

// The compatibility form (NFKC) of a UTF-8 text, invalid bytes kept: fullwidth letters become
// plain ones, a decomposed accent composes.
std::string auth_name_compat(const char *text, size_t len);

// The folded form of a person's name: NFKC, then auth_name_fold, then NFKC again. Full case
// folding is not used: directory servers keep "ß" and "ss" apart, and two persons must never meet
// in one shadow user. Not for DNs, whose fullwidth punctuation NFKC would turn into separators.
std::string auth_person_name_fold(const char *text, size_t len);
std::string auth_person_name_fold(const std::string &text);

// Whether two UTF-8 person names are one name (auth_person_name_fold); null reads as empty.
bool auth_names_equal(const char *a, const char *b);

// The collation that SQL uses for DNs, by auth_name_fold.
extern const char kAuthNameCollation[];
// The collation that SQL uses for persons' names, by auth_person_name_fold.
extern const char kAuthPersonNameCollation[];

// Registers both collations on db. 0, or -12 when SQLite refuses one.
int auth_name_fold_register(sqlite3 *db);

#endif
