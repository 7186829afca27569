// auth_ldap — the directory provider: signs a person in by binding to the directory server as that
// person, on a connection of its own that never enters the pool, and keeps one shadow user per
// person in the users table: "ldap:" + the entry's own spelling of the name, found again under any
// letter case of it or by its DN. Every other operation is the local provider's.
#ifndef AUTH_LDAP_H
#define AUTH_LDAP_H

#include "auth_manager.h"

#include <cstdint>
#include <string>

extern const auth_provider auth_ldap_provider;

// Sign-in configuration, read afresh for every call.
struct ldap_config {
    char server_uri[512];
    char base_dn[512];           // where persons are searched when the bind name is no DN
    char bind_dn_template[512];  // one "%s" for the user name
    char search_filter[256];     // read, not used by sign-in
    int32_t use_tls;             // an ldap:// server is spoken to only after StartTLS
    int32_t timeout_seconds;
    int32_t enabled;
    int32_t source_id;  // the directory source it comes from, 0 for the "ldap.*" settings
};

// Binds as username and reads the person; 0 with the shadow user in out, or a negative code.
// ldap_provider_identify followed by ldap_provider_authenticate_as.
int ldap_provider_authenticate(const char *username, const char *password, orvik_auth_user *out);
// The person a typed name belongs to, before any bind: the name in compatibility form without the
// blanks around it, and where the sign-in source has an account to search with, the entry the
// directory finds for it (its own spelling and DN), or nobody when it finds none. 0, or the code
// of a search that failed (-32 to -35).
int ldap_provider_identify(const char *username, auth_identity *out);
// The shadow user of that identity: by its name (auth_person_name_fold) or its DN. 0 or -7.
int ldap_provider_find_identity(const auth_identity &identity, orvik_auth_user *out);
// Binds as the identity's entry (its DN when one was found, else the template's name) and reads
// the person. Nobody: -8, without a bind.
int ldap_provider_authenticate_as(const char *username, const char *password, const auth_identity &identity,
                                  orvik_auth_user *out);
// Directory accounts are made and changed in the directory: both answer -2.
int ldap_provider_create_user(const char *username, const char *full_name, const char *email, const char *password,
                              const char *created_by, orvik_auth_user *out);
int ldap_provider_change_password(const char *user_id, const char *old_password, const char *new_password,
                                  const char *keep_session_id);
// The shadow user a typed sign-in name belongs to, before any bind: by the name without its blanks,
// letter case aside, or by the bind name when that is a DN; deleted ones are none. 0 or -7.
int ldap_provider_find_account(const char *username, orvik_auth_user *out);
int ldap_provider_init();
// Closes every pooled directory connection.
void ldap_provider_cleanup();

// The "ldap.*" settings when they are enabled and complete, else the first active directory source.
// 0, or -5 when neither gives a configuration.
int ldap_load_config(ldap_config *out);

// The value of the DN's first attribute with its escapes read, as the client library parses DNs:
// "uid=alice,..." gives "alice", "ou=Lee\, Ann,..." gives "Lee, Ann", "\2C" a comma. Empty when the
// DN cannot be read.
std::string auth_ldap_first_rdn_value(const char *dn);

// A DN as the client library writes it back: LDAPv3, its escapes, spacing and UTF-8 in one form, so
// that letter case can be compared alone; the text itself when it is no DN.
std::string auth_ldap_dn_written(const std::string &dn);

// 1 when name starts, after blanks, with one of the attribute types cn, ou, dc, o, c, l, st, sn,
// uid or e (letter case aside) directly followed by "="; 0 otherwise and for null.
int auth_ldap_looks_like_dn(const char *name);

// 1 when template holds exactly one "%s" and no other "%".
int auth_ldap_bind_template_is_valid(const char *bind_template);

// Writes the "ldap.*" sign-in settings and enables them; no server is contacted. -3 for an empty
// URI, a template that breaks the rule above, or a value longer than 511 bytes; -12.
int auth_ldap_configure(const char *server_uri, const char *base_dn, const char *bind_dn_template);

// 1 when a configuration is found and enabled, else 0.
int auth_ldap_is_enabled();

#endif
