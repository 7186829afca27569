// auth_subject — how a refused sign-in's name may be written outside the library: the name of an
// account as it is, any other text only as a keyed fingerprint, since a name that belongs to no
// account is often a password typed into the wrong field. Prints nothing.
#ifndef AUTH_SUBJECT_H
#define AUTH_SUBJECT_H

#include <cstddef>
#include <string>

// *known 1 when username belongs to an account (a local user, or a directory shadow user as
// directory sign-in finds it), else 0 with the first 16 hex digits of the name's keyed HMAC in
// fingerprint (size >= 17; empty for a known name). -3, or -13 when the key cannot be had.
int auth_subject_of(const char *username, int *known, char *fingerprint, size_t size);

// The subject of a diagnostic line about a refused sign-in of username: the account's name as the
// line may print it, else "unknown:" and the fingerprint (bare "unknown:" when there is none).
std::string auth_subject_diag(const char *username);

#endif
