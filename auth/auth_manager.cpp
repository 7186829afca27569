// auth_manager — the provider registry, the sign-in sequence, the password policy and the
// permission computation. Prints nothing; every failure is a result code. An attempt is counted, and
// the lock set, in the write transaction that lets it try, and a sign-in is spent in the one that
// opens its session, so counting and spending stay exact with several processes on one database.
#include "auth_manager.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_perm.h"
#include "db_ldap.h"
#include "db_role.h"
#include "db_users.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Registry {
    int count = 0;
    int initialized = 0;
    const auth_provider *providers[kAuthMaxProviders] = {};
};

Registry g_mgr;

constexpr size_t kDnBufferSize = 512;

// The stored account a sign-in name belongs to, as the provider finds it (by the exact user name
// when it has no way of its own): 0, -7 for none, or a failed read's code.
int find_account(const auth_provider *provider, const char *username, orvik_auth_user *out) {
    if (provider != nullptr && provider->find_account != nullptr) return provider->find_account(username, out);
    return auth_db_user_get_by_username(username, out);
}

// One attempt reserved against the account before its password is checked.
struct Reservation {
    char user_id[sizeof orvik_auth_user{}.user_id] = {};
    std::string entry_dn;  // counted for a directory entry without a shadow user, in place of user_id
    int64_t lock = 0;      // the lock this attempt set, 0 for none
    bool held = false;
};

// The attempt in progress, for a provider to tell its own lock from an earlier one.
thread_local const Reservation *g_attempt = nullptr;

// Sets g_attempt for the life of a sign-in.
class AttemptScope {
public:
    explicit AttemptScope(const Reservation *r) { g_attempt = r; }
    ~AttemptScope() { g_attempt = nullptr; }
    AttemptScope(const AttemptScope &) = delete;
    AttemptScope &operator=(const AttemptScope &) = delete;
};

// Moves what is counted for a directory entry onto its shadow user, in the caller's transaction.
int take_entry_count(const std::string &dn, const char *user_id) {
    int count = 0;
    int64_t until = 0;
    int rc = auth_db_ldap_attempt_get(dn.c_str(), &count, &until);
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_OK;
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = auth_db_user_add_attempts(user_id, count, until);
    return rc != ORVIK_AUTH_OK ? rc : auth_db_ldap_attempt_clear(dn.c_str());
}

// Decides whether the account of that name may try, and counts the attempt, in one write
// transaction: 0 (reserved, or no account to count against), -9 while a lockout runs, or a failed
// step's code. Processes guessing at once are serialised here, so no more wrong passwords are ever
// checked than the policy allows.
int reserve_attempt(const auth_provider *provider, const char *username, const auth_identity *identity,
                    Reservation *out) {
    if (identity != nullptr && identity->nobody) return ORVIK_AUTH_OK;
    return auth_db_in_transaction([&] {
        const int max_attempts = auth_setting_get_int(AUTH_KEY_MAX_FAILED, 5);
        const int minutes = auth_setting_get_int(AUTH_KEY_LOCKOUT_MINUTES, 30);
        const int64_t until = auth_now() + auth_minutes_to_seconds(minutes);
        AuthWiped<orvik_auth_user> user;
        int rc = identity != nullptr ? provider->find_identity(*identity, user.get())
                                     : find_account(provider, username, user.get());
        if (rc == ORVIK_AUTH_ERR_NOT_FOUND && identity != nullptr && identity->entry && !identity->dn.empty()) {
            // A person of the directory who has not signed in here yet: counted for the entry.
            rc = auth_db_ldap_attempt_reserve(identity->dn.c_str(), max_attempts, until, &out->lock);
            if (rc != ORVIK_AUTH_OK) return rc;
            out->entry_dn = identity->dn;
            out->held = true;
            return ORVIK_AUTH_OK;
        }
        if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_OK;
        if (rc != ORVIK_AUTH_OK) return rc;
        // A shadow user made by an import: the entry's count goes on with it.
        if (identity != nullptr && identity->entry && !identity->dn.empty()) {
            rc = take_entry_count(identity->dn, user->user_id);
            if (rc != ORVIK_AUTH_OK) return rc;
        }
        rc = auth_db_user_reserve_attempt(user->user_id, max_attempts, until, &out->lock);
        if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_OK;  // deleted meanwhile
        if (rc != ORVIK_AUTH_OK) return rc;
        std::memcpy(out->user_id, user->user_id, sizeof out->user_id);
        out->held = true;
        return ORVIK_AUTH_OK;
    });
}

// Gives back an attempt that proved nothing against the password, then answers rc; a failed
// release is reported in its place.
int release_attempt(const Reservation &reservation, int rc) {
    if (!reservation.held) return rc;
    const int released = reservation.entry_dn.empty()
                             ? auth_db_user_release_attempt(reservation.user_id, reservation.lock)
                             : auth_db_ldap_attempt_release(reservation.entry_dn.c_str(), reservation.lock);
    return released != ORVIK_AUTH_OK ? released : rc;
}

// The state a refusal of the provider proved with the right password, from the record it left.
int proven_state(const orvik_auth_user &refused) {
    if (refused.must_change_password != 0) return ORVIK_AUTH_DIR_STATE_MUST_CHANGE;
    if (refused.password_expired != 0) return ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED;
    if (refused.status == ORVIK_AUTH_USER_DISABLED) return ORVIK_AUTH_DIR_STATE_DISABLED;
    if (refused.status == ORVIK_AUTH_USER_EXPIRED) return ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED;
    return ORVIK_AUTH_DIR_STATE_NONE;
}

}  // namespace

int auth_manager_init() {
    if (!g_mgr.initialized) {
        g_mgr = Registry();
        g_mgr.initialized = 1;
    }
    return ORVIK_AUTH_OK;
}

void auth_manager_cleanup() {
    g_mgr.count = 0;
    g_mgr.initialized = 0;
}

int auth_manager_register_provider(const auth_provider *provider) {
    if (!g_mgr.initialized) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (provider == nullptr || provider->authenticate == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (g_mgr.count >= kAuthMaxProviders) return ORVIK_AUTH_ERR_GENERAL;
    g_mgr.providers[g_mgr.count++] = provider;
    return ORVIK_AUTH_OK;
}

const auth_provider *auth_manager_get_provider(int type) {
    if (!g_mgr.initialized) return nullptr;
    for (int i = 0; i < g_mgr.count; ++i) {
        if (g_mgr.providers[i]->type == type) return g_mgr.providers[i];
    }
    return nullptr;
}

int auth_manager_validate_password_policy(const char *password) {
    if (password == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    int min_length = auth_setting_get_int(AUTH_KEY_PW_MIN_LENGTH, 8);
    int complexity = auth_setting_get_int(AUTH_KEY_PW_COMPLEXITY, 1);
    size_t len = std::strlen(password);
    if (min_length > 0 && len < static_cast<size_t>(min_length)) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (complexity == 0) return ORVIK_AUTH_OK;
    if (len == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    bool upper = false, lower = false, digit = false, special = false;
    for (const char *p = password; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            special = true;  // every other byte, those of non-ASCII characters too
        }
    }
    return upper && lower && digit && special ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_INVALID_ARG;
}

int auth_manager_effective_grants(const orvik_auth_user *user, orvik_auth_permissions *out, int *out_source,
                                  orvik_auth_ldap_grant **grants, int *count) {
    if (out_source != nullptr) *out_source = kAuthPermNone;
    if (grants != nullptr) *grants = nullptr;
    if (count != nullptr) *count = 0;
    if (user == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    auth_perm_clear_all(out);
    int roles = 0;
    int rc = auth_db_user_role_count(user->user_id, &roles);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (roles > 0) {
        rc = auth_db_user_permissions(user->user_id, out);
        if (rc != ORVIK_AUTH_OK) return rc;
        if (out_source != nullptr) *out_source = kAuthPermDirectRoles;
        // A sign-in needs no more; a review is shown the grants that direct roles set aside.
        if (grants == nullptr) return ORVIK_AUTH_OK;
    }
    if (user->auth_type != ORVIK_AUTH_TYPE_LDAP) return ORVIK_AUTH_OK;
    // Without a stored DN no container grant can apply; a read that fails is reported, never taken
    // for "no rights". Where no container grant covers the person, the grants on their groups do.
    char dn[kDnBufferSize];
    rc = auth_db_user_get_ldap_dn(user->user_id, dn, sizeof dn);
    if (rc != ORVIK_AUTH_OK && rc != ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    orvik_auth_ldap_grant *hits = nullptr;
    int n = 0;
    if (rc == ORVIK_AUTH_OK && dn[0] != '\0') {
        rc = auth_db_ldap_ou_role_match_list(dn, &hits, &n);
    } else {
        rc = ORVIK_AUTH_OK;
    }
    if (rc == ORVIK_AUTH_OK && n == 0) {
        std::free(hits);
        hits = nullptr;
        rc = auth_db_ldap_group_grant_list(user->user_id, &hits, &n);
    }
    if (rc == ORVIK_AUTH_OK && roles > 0) {
        for (int i = 0; i < n; ++i) hits[i].is_effective = 0;
    } else if (rc == ORVIK_AUTH_OK) {
        orvik_auth_permissions granted;
        auth_perm_clear_all(&granted);
        rc = auth_db_ldap_grants_merge(hits, n, &granted);
        if (rc == ORVIK_AUTH_OK) {
            auth_perm_merge(out, &granted);
            if (out_source != nullptr && n > 0) *out_source = kAuthPermContainerGrants;
        }
    }
    if (rc != ORVIK_AUTH_OK) {
        std::free(hits);
        auth_perm_clear_all(out);
        if (out_source != nullptr) *out_source = kAuthPermNone;
        return rc;
    }
    if (grants != nullptr) {
        *grants = hits;
    } else {
        std::free(hits);
    }
    if (count != nullptr) *count = n;
    return ORVIK_AUTH_OK;
}

int auth_manager_compute_permissions(const orvik_auth_user *user, orvik_auth_permissions *out, int *out_source) {
    return auth_manager_effective_grants(user, out, out_source, nullptr, nullptr);
}

bool auth_manager_is_attempt_lock(const char *user_id, int64_t locked_until) {
    return g_attempt != nullptr && g_attempt->held && g_attempt->entry_dn.empty() && g_attempt->lock != 0 &&
           g_attempt->lock == locked_until && user_id != nullptr && std::strcmp(g_attempt->user_id, user_id) == 0;
}

int auth_manager_authenticate(const char *username, const char *password, int auth_type, orvik_auth_user *out,
                              int *account_state) {
    return auth_manager_sign_in(username, password, auth_type, {}, {}, out, account_state);
}

int auth_manager_sign_in(const char *username, const char *password, int auth_type, const AuthSignInGate &gate,
                         const AuthSignInOpen &open, orvik_auth_user *out, int *account_state) {
    if (account_state != nullptr) *account_state = ORVIK_AUTH_DIR_STATE_NONE;
    if (!g_mgr.initialized) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (username == nullptr || password == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;

    const auth_provider *provider = auth_manager_get_provider(auth_type);

    // A running lockout refuses before any provider sees the password, and counts nothing; any
    // other attempt is counted as failed before the check, so that parallel guesses cannot pass
    // the limit, and is given back when it proves the password or proves nothing.
    // A directory resolves the typed name to its person first, so that every spelling of one
    // person counts against one account.
    const bool identifies = provider != nullptr && provider->identify != nullptr &&
                            provider->find_identity != nullptr && provider->authenticate_as != nullptr;
    auth_identity identity;
    int rc = identifies ? provider->identify(username, &identity) : ORVIK_AUTH_OK;
    if (rc != ORVIK_AUTH_OK) return rc;
    Reservation reservation;
    rc = reserve_attempt(provider, username, identifies ? &identity : nullptr, &reservation);
    if (rc != ORVIK_AUTH_OK) return rc;

    if (provider == nullptr) return release_attempt(reservation, ORVIK_AUTH_ERR_NOT_INITIALIZED);

    AttemptScope scope(&reservation);
    AuthWiped<orvik_auth_user> user;
    rc = identifies ? provider->authenticate_as(username, password, identity, user.get())
                    : provider->authenticate(username, password, user.get());
    if (rc == ORVIK_AUTH_ERR_BAD_CREDENTIALS) {
        // The right password of an account that may not sign in now is no guess.
        const int state = proven_state(user.value);
        if (state == ORVIK_AUTH_DIR_STATE_NONE) {
            // Counted already; the attempt that reached the limit is told so.
            return reservation.lock != 0 ? ORVIK_AUTH_ERR_LOCKED : ORVIK_AUTH_ERR_BAD_CREDENTIALS;
        }
        if (account_state != nullptr) *account_state = state;
        return release_attempt(reservation, ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    }
    if (rc != ORVIK_AUTH_OK) return release_attempt(reservation, rc);

    // A sign-in the caller refuses (a command the account lacks) spends nothing.
    if (gate) {
        rc = gate(user.value);
        if (rc != ORVIK_AUTH_OK) return release_attempt(reservation, rc);
    }

    // Spending a password that had to be changed and opening what it opens are one step: of
    // several sign-ins with it, at once or later, one alone wins.
    bool without_rights = false;
    rc = auth_db_in_transaction([&] {
        int step = auth_db_user_spend_sign_in(user->user_id, user->password_hash);
        // The count kept for the entry ends with the shadow user's first sign-in.
        if (step == ORVIK_AUTH_OK && identity.entry && !identity.dn.empty())
            step = auth_db_ldap_attempt_clear(identity.dn.c_str());
        if (step == ORVIK_AUTH_OK && user->auth_type == ORVIK_AUTH_TYPE_LDAP) {
            orvik_auth_permissions perms;
            int source = kAuthPermNone;
            step = auth_manager_compute_permissions(user.get(), &perms, &source);
            // Signed in at the directory, but nothing here lets the user do anything: the sign-in
            // stays recorded and opens nothing.
            if (step == ORVIK_AUTH_OK && source == kAuthPermNone) {
                without_rights = true;
                return ORVIK_AUTH_OK;
            }
        }
        if (step == ORVIK_AUTH_OK && open) step = open(user.value);
        return step;
    });
    if (rc == ORVIK_AUTH_OK && without_rights) return ORVIK_AUTH_ERR_PERMISSION_DENIED;
    if (rc != ORVIK_AUTH_OK) return release_attempt(reservation, rc);
    user->failed_login_count = 0;
    *out = user.value;
    return ORVIK_AUTH_OK;
}
