// auth_ldap — directory sign-in. The person's own bind proves the password; the directory is left
// before the users table is touched, and nothing is written unless bind and lookup succeeded. Each
// directory failure prints one "[orvik_auth] ..." line carrying at most the name of an account, or
// else the name's fingerprint, never a password or a text typed as a name. A refused bind that
// proved the password (the account's state forbids the sign-in) is told apart from a wrong
// password. Keeps no state between calls; runs on the library's one calling thread.
#include "auth_ldap.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_ldap_conn.h"
#include "auth_ldap_dir.h"
#include "auth_ldap_groups.h"
#include "auth_ldap_pool.h"
#include "auth_ldap_schema.h"
#include "auth_local_db.h"
#include "auth_name_fold.h"
#include "auth_subject.h"
#include "auth_text.h"
#include "db_ldap.h"
#include "db_users.h"

#include <ldap.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kShadowPrefix[] = "ldap:";
constexpr char kShadowProvider[] = "ldap";
constexpr char kCreatedBy[] = "system";
constexpr char kSyncedBy[] = "ldap_sync";
constexpr int kDefaultTimeoutSeconds = 10;
constexpr size_t kValueLimit = 511;       // server_uri, base_dn, template and bind name
constexpr size_t kEscapedNameSize = 192;  // the filter-escaped name and its NUL
constexpr size_t kRdnTypeLimit = 15;

const char *const kRdnKeys[] = {"cn", "ou", "dc", "o", "c", "l", "st", "sn", "uid", "e"};

// What the entry of the person says about them.
struct Person {
    char cn[256];
    char display_name[256];
    char mail[256];
    char dn[512];
    char spelling[512];               // the entry's own spelling of the sign-in name
    std::vector<std::string> groups;  // DNs of the groups the person belongs to, nested ones too
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The sign-in name without the blanks around it.
std::string trim_name(const char *name) {
    static const char kBlanks[] = " \t\r\n\v\f";
    const std::string s = name;
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The sign-in name as a directory compares it: in compatibility form (fullwidth letters plain, a
// decomposed accent composed, an ideographic space a blank), without the blanks around it.
std::string sign_in_name(const char *name) { return trim_name(auth_name_compat(name, std::strlen(name)).c_str()); }

// Every value of attr in the entry, in the server's order.
void append_values(LDAP *ld, LDAPMessage *entry, const char *attr, std::vector<std::string> *out) {
    berval **values = ldap_get_values_len(ld, entry, attr);
    for (int i = 0; values != nullptr && values[i] != nullptr; ++i) {
        if (values[i]->bv_len > 0) out->emplace_back(values[i]->bv_val, values[i]->bv_len);
    }
    ldap_value_free_len(values);
}

// The entry's own spelling of the sign-in name, from which a new shadow user's id is built, so that
// every letter-case variant of one name reaches one id. A name typed as a DN is spelt as the server
// writes the entry's DN. Otherwise the value of sAMAccountName or uid (the attributes the lookup by
// name matches, in the order the directory import reads them), or of the DN's first attribute, that
// equals the name letter case aside; when none does, the first of them, as the import takes it. Empty when the entry has none of them.
std::string entry_spelling(LDAP *ld, LDAPMessage *entry, const std::string &name, const char *dn) {
    if (auth_ldap_looks_like_dn(name.c_str())) return dn;
    std::vector<std::string> candidates;
    append_values(ld, entry, "sAMAccountName", &candidates);
    append_values(ld, entry, "uid", &candidates);
    std::string rdn = auth_ldap_first_rdn_value(dn);
    if (!rdn.empty()) candidates.push_back(rdn);
    for (const std::string &c : candidates) {
        if (auth_names_equal(c.c_str(), name.c_str())) return c;
    }
    return candidates.empty() ? std::string() : candidates.front();
}

// The stored accounts that one person may already have. Released with the record list function.
struct Accounts {
    orvik_auth_user *live = nullptr;
    int count = 0;
    int deleted = 0;
    Accounts() = default;
    Accounts(const Accounts &) = delete;
    Accounts &operator=(const Accounts &) = delete;
    ~Accounts() { orvik_auth_user_list_free(live, count); }
};

int find_accounts(const std::string &name, const std::string &dn, Accounts *out) {
    return auth_db_user_directory_matches(name.c_str(), dn.c_str(), &out->live, &out->count, &out->deleted);
}

// The person's name as an attribute value inside a DN (RFC 4514), by the client library's own DN
// writer; false for a name it cannot write (not UTF-8).
bool escape_rdn_value(const char *name, std::string *out) {
    LDAPAVA ava{};
    char type[] = "x";
    ava.la_attr.bv_val = type;
    ava.la_attr.bv_len = 1;
    ava.la_value.bv_val = const_cast<char *>(name);
    ava.la_value.bv_len = std::strlen(name);
    ava.la_flags = LDAP_AVA_STRING;
    LDAPAVA *rdn[] = {&ava, nullptr};
    berval written{0, nullptr};
    if (ldap_rdn2bv(rdn, &written, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || written.bv_val == nullptr) return false;
    out->assign(written.bv_val + 2, written.bv_len - 2);  // past "x="
    ldap_memfree(written.bv_val);
    return true;
}

// The template with its "%s" replaced by the name, taken literally. Where the name stands after an
// "=", it is an attribute value of a DN and is escaped as one, so that it can never add an RDN or
// end the value early. -3 when the name cannot be written or the bind name exceeds 511 bytes.
int build_bind_name(const char *bind_template, const char *username, std::string *out) {
    const char *slot = std::strstr(bind_template, "%s");
    std::string prefix(bind_template, static_cast<size_t>(slot - bind_template));
    std::string name = username;
    if (prefix.find('=') != std::string::npos && !escape_rdn_value(username, &name)) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = prefix + name + (slot + 2);
    return out->size() <= kValueLimit ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_INVALID_ARG;
}

// The bind name as the DN the person's account may have stored, written the way the client library
// writes DNs, so that two escapes of one character compare alike; empty when the bind name is no DN.
std::string lookup_dn(const std::string &bind_name) {
    return auth_ldap_looks_like_dn(bind_name.c_str()) ? auth_ldap_dn_written(bind_name) : std::string();
}

// Prints "[orvik_auth] ldap <step> failed: <reason>" from the client's "<step>: <reason>".
void print_connect_failure(const char *message) {
    const char *sep = std::strstr(message, ": ");
    if (sep == nullptr) {
        std::fprintf(stderr, "[orvik_auth] ldap connect failed: %s\n", message);
        return;
    }
    std::fprintf(stderr, "[orvik_auth] ldap %.*s failed: %s\n", static_cast<int>(sep - message), message, sep + 2);
}

// The sign-in code of a refused bind: a wrong name or password, a server that cannot be reached
// (client-side codes are negative), or anything else the server answered.
int bind_failure_code(int ldap_rc) {
    if (ldap_rc == LDAP_INVALID_CREDENTIALS || ldap_rc == LDAP_CONSTRAINT_VIOLATION) {
        return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    }
    return ldap_rc >= 0 ? ORVIK_AUTH_ERR_GENERAL : ORVIK_AUTH_ERR_LDAP_CONNECT;
}

// Active Directory refuses the right password of an account that may not sign in now with
// invalidCredentials like a wrong one, and names the reason as "data <sub-code>" in the diagnostic
// text; these sub-codes prove the password.
struct ProvenState {
    const char *sub_code;
    int state;
};
constexpr ProvenState kProvenStates[] = {
    {"532", ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED},
    {"533", ORVIK_AUTH_DIR_STATE_DISABLED},
    {"701", ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED},
    {"773", ORVIK_AUTH_DIR_STATE_MUST_CHANGE},
};

// The account state a refused bind's diagnostic text names, ORVIK_AUTH_DIR_STATE_NONE for any other.
int refused_bind_state(LDAP *ld) {
    char *text = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) != LDAP_OPT_SUCCESS || text == nullptr) {
        return ORVIK_AUTH_DIR_STATE_NONE;
    }
    std::string code;
    if (const char *data = std::strstr(text, "data ")) {
        for (const char *p = data + 5; std::isxdigit(static_cast<unsigned char>(*p)) != 0; ++p)
            code.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    }
    ldap_memfree(text);
    for (const ProvenState &known : kProvenStates) {
        if (code == known.sub_code) return known.state;
    }
    return ORVIK_AUTH_DIR_STATE_NONE;
}

// The record of a refusal that proved the password: only the state, as the manager reads it.
void set_proven_state(int state, orvik_auth_user *out) {
    std::memset(out, 0, sizeof *out);
    switch (state) {
    case ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED: out->password_expired = 1; break;
    case ORVIK_AUTH_DIR_STATE_MUST_CHANGE: out->must_change_password = 1; break;
    case ORVIK_AUTH_DIR_STATE_DISABLED: out->status = ORVIK_AUTH_USER_DISABLED; break;
    case ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED: out->status = ORVIK_AUTH_USER_EXPIRED; break;
    default: break;
    }
}

// The words a diagnostic line uses for a proven state.
const char *state_words(int state) {
    switch (state) {
    case ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED: return "password expired";
    case ORVIK_AUTH_DIR_STATE_DISABLED: return "account disabled";
    case ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED: return "account expired";
    case ORVIK_AUTH_DIR_STATE_MUST_CHANGE: return "password must be changed";
    default: return "";
    }
}

// Reads the one person entry that the bound connection finds for the bind name. 0, -3 for a name
// too long to search for, -35 when the search fails or does not find exactly one person.
int read_person(LDAP *ld, const ldap_config &cfg, const char *username, const std::string &bind_name, Person *out) {
    // Only a failure prints the name, so only a failure looks its subject up.
    const auto diag_name = [username] { return auth_subject_diag(username); };
    std::string base = bind_name;
    int scope = LDAP_SCOPE_BASE;
    bool exclude = false;
    const int schema_rc = dir_schema_excludes_computers(ld, cfg.server_uri, cfg.timeout_seconds, &exclude);
    if (is_dead(schema_rc) || schema_rc == LDAP_TIMEOUT) {
        std::fprintf(stderr, "[orvik_auth] ldap search failed for '%s': %s\n", diag_name().c_str(),
                     ldap_err2string(schema_rc));
        return ORVIK_AUTH_ERR_LDAP_SEARCH;
    }
    std::string filter = dir_person_filter(exclude);
    if (!auth_ldap_looks_like_dn(bind_name.c_str())) {
        if (cfg.base_dn[0] == '\0') {
            std::fprintf(stderr, "[orvik_auth] bind ok but base_dn unset; cannot resolve '%s' to a DN\n",
                         diag_name().c_str());
            return ORVIK_AUTH_ERR_LDAP_SEARCH;
        }
        char escaped[kEscapedNameSize];
        if (auth_ldap_escape_filter_value(username, escaped, sizeof escaped) != ORVIK_AUTH_OK) {
            return ORVIK_AUTH_ERR_INVALID_ARG;
        }
        filter = dir_person_by_name_filter(exclude, escaped);
        base = cfg.base_dn;
        scope = LDAP_SCOPE_SUBTREE;
    }

    // sAMAccountName and uid spell the name the person's shadow user is made under.
    const char *attrs[] = {"cn", "displayName", "mail", "sAMAccountName", "uid", nullptr};
    LDAPMessage *res = nullptr;
    // No limits of its own: the wait is bounded by the connection's timeout for synchronous calls.
    int lrc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), const_cast<char **>(attrs), 0, nullptr,
                                nullptr, nullptr, LDAP_NO_LIMIT, &res);
    int rc = ORVIK_AUTH_ERR_LDAP_SEARCH;
    int entries = lrc == LDAP_SUCCESS ? ldap_count_entries(ld, res) : 0;
    if (lrc != LDAP_SUCCESS) {
        std::fprintf(stderr, "[orvik_auth] ldap search failed for '%s': %s\n", diag_name().c_str(),
                     ldap_err2string(lrc));
    } else if (entries <= 0) {
        std::fprintf(stderr, "[orvik_auth] bind ok but '%s' not found under base_dn\n", diag_name().c_str());
    } else if (entries > 1) {
        // Taking the first of several would sign the person in as whichever the server lists first.
        std::fprintf(stderr, "[orvik_auth] bind ok but '%s' matches %d entries under base_dn\n", diag_name().c_str(),
                     entries);
    } else {
        LDAPMessage *entry = ldap_first_entry(ld, res);
        dir_read_attr(ld, entry, "cn", out->cn, sizeof out->cn);
        if (!dir_read_attr(ld, entry, "displayName", out->display_name, sizeof out->display_name)) {
            auth_text_set(out->display_name, out->cn);
        }
        dir_read_attr(ld, entry, "mail", out->mail, sizeof out->mail);
        const int dn_rc = dir_read_dn(ld, entry, out->dn, sizeof out->dn);
        if (dn_rc == ORVIK_AUTH_ERR_NOT_FOUND) {
            std::fprintf(stderr, "[orvik_auth] ldap_get_dn failed for '%s'\n", diag_name().c_str());
        }
        auth_text_set(out->spelling, entry_spelling(ld, entry, username, out->dn).c_str());
        if (dn_rc == ORVIK_AUTH_ERR_INVALID_ARG) {
            // A cut DN would place the person under the wrong grants.
            std::fprintf(stderr, "[orvik_auth] bind ok but the DN of '%s' is longer than %zu bytes\n",
                         diag_name().c_str(), sizeof out->dn - 1);
            rc = ORVIK_AUTH_ERR_INVALID_ARG;
        } else if (out->spelling[0] == '\0') {
            std::fprintf(stderr, "[orvik_auth] bind ok but the entry of '%s' holds no sign-in name\n",
                         diag_name().c_str());
        } else {
            rc = ORVIK_AUTH_OK;
        }
    }
    ldap_msgfree(res);
    return rc;
}

// Connects, binds as the person and reads their entry and groups (known: those of an earlier sign-in);
// the connection is closed on every path. *state gets the account state that a refused bind proved.
int directory_sign_in(const ldap_config &cfg, const char *username, const char *password, const std::string &bind_name,
                      const std::vector<std::string> &known, Person *out, int *state) {
    *state = ORVIK_AUTH_DIR_STATE_NONE;
    DirSigpipeGuard guard;
    LDAP *ld = nullptr;
    char message[256] = {};
    const int connected = dir_connect(cfg.server_uri, cfg.use_tls, cfg.timeout_seconds, &ld, message, sizeof message);
    if (connected != ORVIK_AUTH_OK) {
        print_connect_failure(message);
        return connected;
    }
    int ldap_rc = LDAP_SUCCESS;
    if (dir_simple_bind(ld, bind_name.c_str(), password, &ldap_rc) != ORVIK_AUTH_OK) {
        if (ldap_rc == LDAP_INVALID_CREDENTIALS) *state = refused_bind_state(ld);
        std::fprintf(stderr, "[orvik_auth] ldap bind failed for '%s': %s%s%s\n", auth_subject_diag(username).c_str(),
                     ldap_err2string(ldap_rc), *state != ORVIK_AUTH_DIR_STATE_NONE ? ", " : "", state_words(*state));
        dir_close(ld);
        return bind_failure_code(ldap_rc);
    }
    int rc = read_person(ld, cfg, username, bind_name, out);
    // Groups are found under the base DN; without one, only container grants can apply.
    if (rc == ORVIK_AUTH_OK && cfg.base_dn[0] != '\0' && out->dn[0] != '\0') {
        rc = auth_ldap_read_groups(ld, cfg, out->dn, known, &out->groups);
    }
    dir_close(ld);
    return rc;
}

// The one person entry that the source's search account finds for a typed name (a DN: that entry),
// on a pooled connection: 0 with its DN and its own spelling of the name; -7 when there is none;
// -35 when the search fails or finds several (taking one would sign in as whichever the server
// lists first), -3 for a name too long to search for or a DN too long to keep; a failed connect or
// bind's code.
int find_entry(const orvik_auth_ldap_source &source, const std::string &name, std::string *dn, std::string *spelling) {
    DirSigpipeGuard guard;
    const bool by_dn = auth_ldap_looks_like_dn(name.c_str()) != 0;
    char escaped[kEscapedNameSize] = {};
    if (!by_dn && auth_ldap_escape_filter_value(name.c_str(), escaped, sizeof escaped) != ORVIK_AUTH_OK) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    const char *base = by_dn ? name.c_str() : source.base_dn;
    const int scope = by_dn ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE;
    const char *attrs[] = {"sAMAccountName", "uid", nullptr};
    bool reused = false;
    return with_pooled_connection(source, &reused, [&](LDAP *ld, ConnState *state) {
        bool exclude = false;
        const int schema_rc = dir_schema_excludes_computers(ld, source.server_uri, source.timeout_seconds, &exclude);
        if (is_dead(schema_rc) || schema_rc == LDAP_TIMEOUT) {
            *state = state_after(schema_rc);
            std::fprintf(stderr, "[orvik_auth] ldap search failed for '%s': %s\n",
                         auth_subject_diag(name.c_str()).c_str(), ldap_err2string(schema_rc));
            return ORVIK_AUTH_ERR_LDAP_SEARCH;
        }
        const std::string filter = by_dn ? dir_person_filter(exclude) : dir_person_by_name_filter(exclude, escaped);
        timeval timeout{source.timeout_seconds > 0 ? source.timeout_seconds : kDefaultTimeoutSeconds, 0};
        LDAPMessage *res = nullptr;
        // Two are enough to tell one from several.
        const int lrc = ldap_search_ext_s(ld, base, scope, filter.c_str(), const_cast<char **>(attrs), 0, nullptr,
                                          nullptr, &timeout, 2, &res);
        *state = state_after(lrc);
        const int entries = res != nullptr ? ldap_count_entries(ld, res) : 0;
        int rc = ORVIK_AUTH_ERR_LDAP_SEARCH;
        if (lrc == LDAP_NO_SUCH_OBJECT || (lrc == LDAP_SUCCESS && entries == 0)) {
            std::fprintf(stderr, "[orvik_auth] '%s' not found under base_dn: nothing bound\n",
                         auth_subject_diag(name.c_str()).c_str());
            rc = ORVIK_AUTH_ERR_NOT_FOUND;
        } else if (lrc == LDAP_SIZELIMIT_EXCEEDED || entries > 1) {
            std::fprintf(stderr, "[orvik_auth] '%s' matches several entries under base_dn\n",
                         auth_subject_diag(name.c_str()).c_str());
        } else if (lrc != LDAP_SUCCESS) {
            std::fprintf(stderr, "[orvik_auth] ldap search failed for '%s': %s\n",
                         auth_subject_diag(name.c_str()).c_str(), ldap_err2string(lrc));
        } else {
            LDAPMessage *entry = ldap_first_entry(ld, res);
            char found[512];
            rc = dir_read_dn(ld, entry, found, sizeof found);
            if (rc == ORVIK_AUTH_ERR_NOT_FOUND) rc = ORVIK_AUTH_ERR_LDAP_SEARCH;
            if (rc == ORVIK_AUTH_OK) {
                *dn = found;
                *spelling = entry_spelling(ld, entry, name, found);
                // An entry without an account name is a contact, no person.
                if (spelling->empty()) rc = ORVIK_AUTH_ERR_NOT_FOUND;
            }
        }
        ldap_msgfree(res);
        return rc;
    });
}

// The refusal a stored user's state gives, the answers of the local provider: 0 when it may sign in.
int state_refusal(const orvik_auth_user &user) {
    if (user.status == ORVIK_AUTH_USER_LOCKED) return ORVIK_AUTH_ERR_LOCKED;
    if (user.status != ORVIK_AUTH_USER_ACTIVE) return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    return ORVIK_AUTH_OK;
}

// Whether the person's stored accounts let a sign-in go on: 0, the refusal of a live one (its state,
// or a running lockout: every account of the person must allow it), or -6 when the only ones are
// deleted, as the id a deleted user keeps refuses a new row.
int accounts_refusal(const Accounts &accounts) {
    for (int i = 0; i < accounts.count; ++i) {
        int rc = state_refusal(accounts.live[i]);
        if (rc != ORVIK_AUTH_OK) return rc;
        int64_t until = 0;
        int locked = auth_db_user_is_locked(accounts.live[i].user_id, &until);
        if (locked < 0) return locked;
        if (locked == 1 && !auth_manager_is_attempt_lock(accounts.live[i].user_id, until)) return ORVIK_AUTH_ERR_LOCKED;
    }
    return accounts.count == 0 && accounts.deleted > 0 ? ORVIK_AUTH_ERR_EXISTS : ORVIK_AUTH_OK;
}

// The accounts a sign-in name already has, known before any bind: by the name, and by the bind
// name when that is a DN. bind_name may be empty when there is no usable configuration.
int accounts_before_bind(const std::string &name, const std::string &bind_name, Accounts *out) {
    return find_accounts(name, bind_name.empty() ? std::string() : lookup_dn(bind_name), out);
}

// The entry's name and address into the shadow user: refused, never cut, when a field cannot hold
// them, as at the first sign-in.
int fill_from_entry(orvik_auth_user *user, const char *username, const Person &person) {
    const char *name = person.display_name[0] != '\0' ? person.display_name : username;
    if (!auth_text_fits(name, sizeof user->full_name) || !auth_text_fits(person.mail, sizeof user->email)) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    auth_text_set(user->full_name, name);
    auth_text_set(user->email, person.mail);
    return ORVIK_AUTH_OK;
}

// The person's DN and groups, as this sign-in read them.
int store_dn(const char *user_id, const Person &person) {
    int rc = person.dn[0] != '\0' ? auth_db_user_set_ldap_dn(user_id, person.dn) : ORVIK_AUTH_OK;
    return rc != ORVIK_AUTH_OK ? rc : auth_db_ldap_user_groups_set(user_id, person.groups);
}

// Creates the shadow user at the first sign-in, or refreshes it from the entry at a later one;
// the row and its DN change together or not at all.
int write_shadow_user(const char *user_id, const Person &person) {
    AuthWiped<orvik_auth_user> user;
    int rc = auth_db_user_get_by_id(user_id, user.get());
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) {
        // The same shadow user an administrator's import makes of the same entry.
        rc = auth_db_user_make_ldap_shadow(person.spelling, person.display_name, person.mail, kCreatedBy, user.get());
        if (rc != ORVIK_AUTH_OK) return rc;
        return auth_db_in_transaction([&] {
            int step = auth_db_user_insert(user.get());
            return step != ORVIK_AUTH_OK ? step : store_dn(user->user_id, person);
        });
    }
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = state_refusal(user.value);
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = fill_from_entry(user.get(), user->username, person);
    if (rc != ORVIK_AUTH_OK) return rc;
    auth_text_set(user->modified_by, kSyncedBy);
    return auth_db_in_transaction([&] {
        int step = auth_db_user_update(user.get());
        return step != ORVIK_AUTH_OK ? step : store_dn(user_id, person);
    });
}

// The bind name for a configuration, or empty when the configuration cannot bind that name.
std::string bind_name_for(const ldap_config &cfg, const std::string &name) {
    std::string bind_name;
    if (!auth_ldap_bind_template_is_valid(cfg.bind_dn_template) ||
        build_bind_name(cfg.bind_dn_template, name.c_str(), &bind_name) != ORVIK_AUTH_OK) {
        return std::string();
    }
    return bind_name;
}

// Copies a setting into a field; a missing one reads as empty.
template <size_t N>
void read_setting(const char *key, char (&field)[N]) {
    auth_setting_get_str(key, field, N, "");
}

}  // namespace

std::string auth_ldap_first_rdn_value(const char *dn) {
    LDAPDN parsed = nullptr;
    if (dn[0] == '\0' || ldap_str2dn(dn, &parsed, LDAP_DN_FORMAT_LDAP) != LDAP_SUCCESS || parsed == nullptr) {
        return std::string();
    }
    std::string value;
    if (parsed[0] != nullptr && parsed[0][0] != nullptr) {
        value.assign(parsed[0][0]->la_value.bv_val, parsed[0][0]->la_value.bv_len);
    }
    ldap_dnfree(parsed);
    return value;
}

std::string auth_ldap_dn_written(const std::string &dn) {
    // The plain LDAPv3 form would write every non-ASCII byte as a hex escape, out of reach of the
    // letter-case rule; the pretty form keeps UTF-8 as it is.
    char *written = nullptr;
    if (ldap_dn_normalize(dn.c_str(), LDAP_DN_FORMAT_LDAP, &written, LDAP_DN_FORMAT_LDAPV3 | LDAP_DN_PRETTY) !=
            LDAP_SUCCESS ||
        written == nullptr) {
        return dn;
    }
    std::string out = written;
    ldap_memfree(written);
    return out;
}

int auth_ldap_looks_like_dn(const char *name) {
    if (name == nullptr) return 0;
    while (is_blank(*name)) ++name;
    const char *eq = std::strchr(name, '=');
    if (eq == nullptr) return 0;
    size_t len = static_cast<size_t>(eq - name);
    if (len == 0 || len > kRdnTypeLimit) return 0;
    char type[kRdnTypeLimit + 1] = {};
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        type[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const char *key : kRdnKeys) {
        if (std::strcmp(type, key) == 0) return 1;
    }
    return 0;
}

int auth_ldap_bind_template_is_valid(const char *bind_template) {
    if (bind_template == nullptr) return 0;
    const char *percent = std::strchr(bind_template, '%');
    return percent != nullptr && percent[1] == 's' && std::strchr(percent + 1, '%') == nullptr ? 1 : 0;
}

int ldap_load_config(ldap_config *out) {
    if (out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    read_setting(AUTH_KEY_LDAP_SERVER_URI, out->server_uri);
    read_setting(AUTH_KEY_LDAP_BASE_DN, out->base_dn);
    read_setting(AUTH_KEY_LDAP_BIND_TEMPLATE, out->bind_dn_template);
    read_setting(AUTH_KEY_LDAP_SEARCH_FILTER, out->search_filter);
    out->timeout_seconds = kDefaultTimeoutSeconds;
    out->enabled = auth_setting_get_int(AUTH_KEY_LDAP_ENABLED, 0);
    if (out->enabled != 0 && out->server_uri[0] != '\0' && out->bind_dn_template[0] != '\0') return ORVIK_AUTH_OK;

    // The source record holds the administrator password in the clear; sign-in needs none of it.
    AuthWiped<orvik_auth_ldap_source> source;
    if (auth_db_ldap_source_get_first_active(source.get()) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    auth_text_set(out->server_uri, source->server_uri);
    auth_text_set(out->base_dn, source->base_dn);
    auth_text_set(out->bind_dn_template, source->bind_dn_template);
    auth_text_set(out->search_filter, source->search_filter);
    out->enabled = 1;
    out->source_id = source->id;
    out->use_tls = source->use_tls != 0 ? 1 : 0;
    out->timeout_seconds = source->timeout_seconds > 0 ? source->timeout_seconds : kDefaultTimeoutSeconds;
    return ORVIK_AUTH_OK;
}

int ldap_provider_authenticate(const char *username, const char *password, orvik_auth_user *out) {
    if (username == nullptr || password == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    auth_identity identity;
    const int rc = ldap_provider_identify(username, &identity);
    return rc != ORVIK_AUTH_OK ? rc : ldap_provider_authenticate_as(username, password, identity, out);
}

int ldap_provider_identify(const char *username, auth_identity *out) {
    if (username == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = auth_identity();
    out->name = sign_in_name(username);
    if (out->name.empty()) return ORVIK_AUTH_OK;
    ldap_config cfg;
    if (ldap_load_config(&cfg) != ORVIK_AUTH_OK) return ORVIK_AUTH_OK;  // the sign-in answers -30
    const std::string bind_name = bind_name_for(cfg, out->name);
    out->dn = bind_name.empty() ? std::string() : lookup_dn(bind_name);
    if (cfg.source_id <= 0) return ORVIK_AUTH_OK;
    AuthWiped<orvik_auth_ldap_source> source;
    int rc = auth_db_ldap_source_get(cfg.source_id, source.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    if (source->admin_bind_dn[0] == '\0') return ORVIK_AUTH_OK;
    // The directory's own matching decides who the name is, before any bind with the password.
    std::string dn;
    std::string spelling;
    rc = find_entry(*source.get(), out->name, &dn, &spelling);
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) {
        out->nobody = true;
        return ORVIK_AUTH_OK;
    }
    if (rc != ORVIK_AUTH_OK) return rc;
    out->name = spelling;
    out->dn = dn;
    out->entry = true;
    return ORVIK_AUTH_OK;
}

int ldap_provider_find_identity(const auth_identity &identity, orvik_auth_user *out) {
    if (out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (identity.name.empty() && identity.dn.empty()) return ORVIK_AUTH_ERR_NOT_FOUND;
    Accounts accounts;
    const int rc = find_accounts(identity.name, identity.dn, &accounts);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (accounts.count == 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = accounts.live[0];
    return ORVIK_AUTH_OK;
}

int ldap_provider_authenticate_as(const char *username, const char *password, const auth_identity &identity,
                                  orvik_auth_user *out) {
    if (username == nullptr || password == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    const std::string name = sign_in_name(username);
    // An empty password would make an unauthenticated bind, which any server accepts.
    if (name.empty() || password[0] == '\0') return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    // A cut name would map two people onto one shadow user.
    if (sizeof kShadowPrefix - 1 + name.size() >= sizeof out->user_id) return ORVIK_AUTH_ERR_INVALID_ARG;

    ldap_config cfg;
    if (ldap_load_config(&cfg) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED;
    if (!auth_ldap_bind_template_is_valid(cfg.bind_dn_template)) {
        std::fputs("[orvik_auth] ldap bind_dn_template unusable: it must hold one %s and no other %\n", stderr);
        return ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED;
    }
    // Nobody of that name in the directory: no bind, and the same work as a wrong password.
    if (identity.nobody) return auth_crypto_password_verify_dummy(password);
    std::string bind_name;
    int rc = ORVIK_AUTH_OK;
    if (identity.entry) {
        bind_name = identity.dn;
    } else {
        rc = build_bind_name(cfg.bind_dn_template, name.c_str(), &bind_name);
        if (rc != ORVIK_AUTH_OK) return rc;
    }

    // Before any bind, whatever the password: an account the person already has and that may not
    // sign in answers for itself, so a right guess and a wrong one get the same answer.
    std::vector<std::string> known_groups;
    {
        Accounts before;
        rc = identity.entry ? find_accounts(identity.name, identity.dn, &before)
                            : accounts_before_bind(name, bind_name, &before);
        if (rc == ORVIK_AUTH_OK) rc = accounts_refusal(before);
        if (rc == ORVIK_AUTH_OK && before.count > 0)
            rc = auth_db_ldap_user_groups_get(before.live[0].user_id, &known_groups);
        if (rc != ORVIK_AUTH_OK) return rc;
    }

    Person person{};
    int state = ORVIK_AUTH_DIR_STATE_NONE;
    rc = directory_sign_in(cfg, name.c_str(), password, bind_name, known_groups, &person, &state);
    if (rc == ORVIK_AUTH_ERR_BAD_CREDENTIALS && state != ORVIK_AUTH_DIR_STATE_NONE) set_proven_state(state, out);
    if (rc != ORVIK_AUTH_OK) return rc;

    // The entry's own spelling and DN find the person's account however the name was typed.
    Accounts after;
    rc = find_accounts(person.spelling, person.dn, &after);
    if (rc == ORVIK_AUTH_OK) rc = accounts_refusal(after);
    if (rc != ORVIK_AUTH_OK) return rc;
    const std::string user_id =
        after.count > 0 ? std::string(after.live[0].user_id) : std::string(kShadowPrefix) + person.spelling;
    rc = write_shadow_user(user_id.c_str(), person);
    if (rc != ORVIK_AUTH_OK) return rc;

    std::memset(out, 0, sizeof *out);
    if (auth_db_user_get_by_id(user_id.c_str(), out) == ORVIK_AUTH_OK) {
        auth_crypto_wipe(out->password_hash, sizeof out->password_hash);
        out->password_expired = 0;
    } else {
        // The sign-in itself succeeded; the caller gets what this call knows of the user.
        std::memset(out, 0, sizeof *out);
        auth_text_set(out->user_id, user_id.c_str());
        auth_text_set(out->username, after.count > 0 ? after.live[0].username : person.spelling);
        fill_from_entry(out, out->username, person);
        out->auth_type = ORVIK_AUTH_TYPE_LDAP;
        auth_text_set(out->auth_provider, kShadowProvider);
    }
    return ORVIK_AUTH_OK;
}

int ldap_provider_find_account(const char *username, orvik_auth_user *out) {
    if (username == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    const std::string name = sign_in_name(username);
    if (name.empty()) return ORVIK_AUTH_ERR_NOT_FOUND;
    ldap_config cfg;
    std::string bind_name;
    if (ldap_load_config(&cfg) == ORVIK_AUTH_OK) bind_name = bind_name_for(cfg, name);
    Accounts accounts;
    int rc = accounts_before_bind(name, bind_name, &accounts);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (accounts.count == 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = accounts.live[0];
    return ORVIK_AUTH_OK;
}

int ldap_provider_create_user(const char *, const char *, const char *, const char *, const char *, orvik_auth_user *) {
    return ORVIK_AUTH_ERR_NOT_SUPPORTED;
}

int ldap_provider_change_password(const char *, const char *, const char *, const char *) {
    return ORVIK_AUTH_ERR_NOT_SUPPORTED;
}

int ldap_provider_init() { return ORVIK_AUTH_OK; }

void ldap_provider_cleanup() { auth_ldap_dir_pool_shutdown(); }

int auth_ldap_configure(const char *server_uri, const char *base_dn, const char *bind_dn_template) {
    if (server_uri == nullptr || server_uri[0] == '\0' || !auth_ldap_bind_template_is_valid(bind_dn_template)) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // Sign-in reads each value into 512 bytes; a longer one would come back cut.
    if (std::strlen(server_uri) > kValueLimit || std::strlen(bind_dn_template) > kValueLimit ||
        (base_dn != nullptr && std::strlen(base_dn) > kValueLimit)) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // One configuration: the URI and template change together or not at all.
    return auth_db_in_transaction([&] {
        if (auth_setting_set_str(AUTH_KEY_LDAP_SERVER_URI, server_uri) != ORVIK_AUTH_OK ||
            auth_setting_set_str(AUTH_KEY_LDAP_BIND_TEMPLATE, bind_dn_template) != ORVIK_AUTH_OK) {
            return ORVIK_AUTH_ERR_DATABASE;
        }
        if (base_dn != nullptr) auth_setting_set_str(AUTH_KEY_LDAP_BASE_DN, base_dn);
        return auth_setting_set_int(AUTH_KEY_LDAP_ENABLED, 1);
    });
}

int auth_ldap_is_enabled() {
    ldap_config cfg;
    return ldap_load_config(&cfg) == ORVIK_AUTH_OK && cfg.enabled != 0 ? 1 : 0;
}

const auth_provider auth_ldap_provider = {
    ORVIK_AUTH_TYPE_LDAP,      ldap_provider_authenticate,    ldap_provider_create_user,
    local_db_get_user,         local_db_update_user,          local_db_delete_user,
    local_db_reset_password,   ldap_provider_change_password, local_db_create_session,
    local_db_validate_session, local_db_logout_session,       local_db_create_role,
    local_db_get_role,         local_db_assign_role,          local_db_user_permissions,
    ldap_provider_init,        ldap_provider_cleanup,         ldap_provider_find_account,
    ldap_provider_identify,    ldap_provider_find_identity,   ldap_provider_authenticate_as,
};
