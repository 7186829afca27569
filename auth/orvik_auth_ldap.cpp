// orvik_auth_ldap — the exported directory administration: sources and their search bases, reads of
// the directory through a source's administrator account, the import of a directory person as a
// local user, and the grants of roles to directory containers. Prints nothing itself (the directory
// client writes its own lines); every failure is a result code. Each export clears its outs, runs the
// administrator gate and only then looks at its arguments. Every working copy of a source is wiped
// before the export returns, and no source record leaves the library with its password.
#include "orvik_auth.h"

#include "auth_crypto.h"
#include "auth_default_source.h"
#include "auth_db.h"
#include "auth_ldap.h"
#include "auth_ldap_dir.h"
#include "auth_manager.h"
#include "auth_perm.h"
#include "auth_session_check.h"
#include "auth_text.h"
#include "db_ldap.h"
#include "db_role.h"
#include "db_users.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Placed before every role name except the first.
constexpr char kNameSeparator[] = ", ";

using WipedSource = AuthWiped<orvik_auth_ldap_source>;

// Null and empty both count as empty.
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// Bounded by the field size, so two full fields without a NUL still compare.
bool same_text(const char *a, const char *b, size_t size) { return std::strncmp(a, b, size) == 0; }

// Does nothing for a null buffer or size 0.
void clear_text(char *buf, size_t size) {
    if (buf != nullptr && size > 0) std::memset(buf, 0, size);
}

template <typename T>
void clear_record(T *record) {
    if (record != nullptr) std::memset(record, 0, sizeof *record);
}

// Every source record this file hands out passes through here first.
void blank_password(orvik_auth_ldap_source *source) {
    auth_crypto_wipe(source->admin_password, sizeof source->admin_password);
}

// The opening of every list export: outs cleared, the gate, then both outs required.
template <typename T>
int open_list(orvik_auth_session *session, T **out, int *count) {
    // The outs are cleared before the gate, so a refused caller also sees them empty.
    if (out != nullptr) *out = nullptr;
    if (count != nullptr) *count = 0;
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Both outs are required, but only after the gate has passed.
    return out != nullptr && count != nullptr ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_INVALID_ARG;
}

// Name, server address and base DN are required to add or update a source.
bool source_names_complete(const orvik_auth_ldap_source *s) {
    return s->name[0] != '\0' && s->server_uri[0] != '\0' && s->base_dn[0] != '\0';
}

// A changed server or account with "keep the password" would send the stored password to a server
// or under a name it was never entered for.
bool redirects_stored_password(const orvik_auth_ldap_source &stored, int has_password,
                               const orvik_auth_ldap_source &change) {
    if (!has_password || change.admin_password[0] != '\0') return false;
    return !same_text(stored.server_uri, change.server_uri, sizeof stored.server_uri) ||
           !same_text(stored.admin_bind_dn, change.admin_bind_dn, sizeof stored.admin_bind_dn);
}

// The role's id by its exact name; -7 when no role has it.
int role_id_by_name(const char *role_name, char (&role_id)[65]) {
    orvik_auth_role role;
    // A missing role gives ORVIK_AUTH_ERR_NOT_FOUND, which the callers pass on unchanged.
    int rc = auth_db_role_get_by_name(role_name, &role);
    if (rc == ORVIK_AUTH_OK) auth_text_set(role_id, role.role_id);
    return rc;
}

// The role names joined by ", " into out; the first name that does not fit whole ends the text with
// as much of it as fits.
void join_role_names(const orvik_auth_role *roles, int count, char *out, size_t size) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Example with size 10 and roles "Admin", "Operator": "Admin" fits (5 < 10); ", Operator"
        // would reach 15, so 10 - 1 - 5 = 4 characters are added, giving "Admin, Op".
        std::string piece = std::string(i > 0 ? kNameSeparator : "") + roles[i].role_name;
        if (text.size() + piece.size() < size) {
            text += piece;
            continue;
        }
        // Cannot go negative: text is only ever extended while it stays below size.
        text.append(piece, 0, size - 1 - text.size());
        break;
    }
    auth_text_copy(out, size, text.c_str());
}

// An entry the library already keeps a shadow user of, under any letter case of its name or by its
// DN, deleted ones included: one person, one shadow user.
int refuse_known_person(const orvik_auth_user *shadow, const char *dn) {
    // 1 when known, 0 when not, negative on a read failure.
    int known = auth_db_user_directory_known(shadow->username, dn, nullptr, 0);
    if (known < 0) return known;
    return known == 1 ? ORVIK_AUTH_ERR_EXISTS : ORVIK_AUTH_OK;
}

// Inserts the shadow user, stores its DN and assigns the role, all in one transaction.
int insert_imported_user(const orvik_auth_user *shadow, const char *dn, const char *role_id, const char *by) {
    return auth_db_in_transaction([&] {
        int rc = refuse_known_person(shadow, dn);
        if (rc == ORVIK_AUTH_OK) rc = auth_db_user_insert(shadow);
        // An empty DN is not stored; the user is still created.
        if (rc == ORVIK_AUTH_OK && dn[0] != '\0') rc = auth_db_user_set_ldap_dn(shadow->user_id, dn);
        if (rc == ORVIK_AUTH_OK) rc = auth_db_user_role_assign(shadow->user_id, role_id, by);
        return rc;
    });
}

}  // namespace

extern "C" {

// Adds a source; the database assigns the id, and out_id stays 0 on failure.
int orvik_auth_ldap_source_add(orvik_auth_session *session, const orvik_auth_ldap_source *source, int *out_id) {
    if (out_id != nullptr) *out_id = 0;
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (source == nullptr || !source_names_complete(source)) return ORVIK_AUTH_ERR_INVALID_ARG;
    WipedSource copy;
    copy.value = *source;
    // Caller-supplied id and modification fields are ignored for a new source.
    copy->id = 0;
    auth_text_set(copy->created_by, session->user_id);
    copy->modified_at = 0;
    std::memset(copy->modified_by, 0, sizeof copy->modified_by);
    return auth_db_ldap_source_insert(copy.get(), out_id);
}

// Updates an existing source; ids of 0 or less are refused before any read.
int orvik_auth_ldap_source_update(orvik_auth_session *session, const orvik_auth_ldap_source *source) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (source == nullptr || source->id <= 0 || !source_names_complete(source)) return ORVIK_AUTH_ERR_INVALID_ARG;
    orvik_auth_ldap_source stored;
    int has_password = 0;
    // Reads the stored row without its password, plus whether one is stored, for the redirect
    // check.
    rc = auth_db_ldap_source_get_public(source->id, &stored, &has_password);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (redirects_stored_password(stored, has_password, *source)) return ORVIK_AUTH_ERR_INVALID_ARG;
    WipedSource copy;
    copy.value = *source;
    auth_text_set(copy->modified_by, session->user_id);
    return auth_db_ldap_source_update(copy.get());
}

// Deletes a source by id for administrators; ids of 0 or less are refused.
int orvik_auth_ldap_source_delete(orvik_auth_session *session, int source_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (source_id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_ldap_source_delete(source_id);
}

int orvik_auth_ldap_source_list(orvik_auth_session *session, int active_only, orvik_auth_ldap_source **sources,
                                int *count) {
    int rc = open_list(session, sources, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Any nonzero active_only is passed as 1.
    rc = auth_db_ldap_source_list(active_only != 0 ? 1 : 0, sources, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Passwords are blanked in every listed record before the caller sees the list.
    for (int i = 0; i < *count; ++i) blank_password(&(*sources)[i]);
    return ORVIK_AUTH_OK;
}

// The out record is cleared first, even when the gate refuses.
int orvik_auth_ldap_source_get(orvik_auth_session *session, int source_id, orvik_auth_ldap_source *source) {
    clear_record(source);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (source == nullptr || source_id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    WipedSource read;
    // Read into a wiped copy; the password is blanked before the copy goes out.
    rc = auth_db_ldap_source_get(source_id, read.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    blank_password(read.get());
    *source = read.value;
    return ORVIK_AUTH_OK;
}

// Adds a search base to an existing source.
int orvik_auth_ldap_base_add(orvik_auth_session *session, const orvik_auth_ldap_base *base, int *out_id) {
    if (out_id != nullptr) *out_id = 0;
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (base == nullptr || base->source_id <= 0 || base->base_dn[0] == '\0' || base->label[0] == '\0') {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    orvik_auth_ldap_source owner;
    int has_password = 0;
    // Read only to prove the owning source exists.
    rc = auth_db_ldap_source_get_public(base->source_id, &owner, &has_password);
    // Reported with the directory code, so the caller can tell a missing source apart from other
    // misses.
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND;
    if (rc != ORVIK_AUTH_OK) return rc;
    orvik_auth_ldap_base copy = *base;
    copy.id = 0;
    auth_text_set(copy.created_by, session->user_id);
    return auth_db_ldap_base_insert(&copy, out_id);
}

int orvik_auth_ldap_base_delete(orvik_auth_session *session, int base_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (base_id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_ldap_base_delete(base_id);
}

// Lists a source's bases, passing 0 where the search below passes 1 for the same argument.
int orvik_auth_ldap_base_list(orvik_auth_session *session, int source_id, orvik_auth_ldap_base **bases, int *count) {
    int rc = open_list(session, bases, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_db_ldap_base_list(source_id, 0, bases, count);
}

// No session gate; TLS is never requested, and the outcome goes into message.
int orvik_auth_ldap_test_connection(const char *server_uri, const char *bind_dn, const char *password,
                                    int timeout_seconds, char *message, size_t size) {
    return auth_ldap_dir_test(server_uri, 0, bind_dn, password, timeout_seconds, message, size);
}

int orvik_auth_ldap_test_connection_tls(const char *server_uri, int use_tls, const char *bind_dn, const char *password,
                                        int timeout_seconds, char *message, size_t size) {
    return auth_ldap_dir_test(server_uri, use_tls, bind_dn, password, timeout_seconds, message, size);
}

// Binds with the source's stored administrator account to test it; the password is used here but
// never handed out.
int orvik_auth_ldap_test_source(orvik_auth_session *session, int source_id, char *message, size_t size) {
    clear_text(message, size);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    WipedSource source;
    // Unlike the public read, this copy carries the stored password.
    rc = auth_db_ldap_source_resolve(source_id, source.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    if (source->admin_bind_dn[0] == '\0') return ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN;
    return auth_ldap_dir_test(source->server_uri, source->use_tls, source->admin_bind_dn, source->admin_password,
                              source->timeout_seconds, message, size);
}

int orvik_auth_ldap_search_users(orvik_auth_session *session, int source_id, const char *keyword, int max_results,
                                 orvik_auth_ldap_entry **entries, int *count) {
    int rc = open_list(session, entries, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    WipedSource source;
    rc = auth_db_ldap_source_resolve(source_id, source.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    // Bases that cannot be listed leave the search to the source's own base DN.
    orvik_auth_ldap_base *bases = nullptr;
    int base_count = 0;
    // A failed listing is treated as having no further bases.
    if (auth_db_ldap_base_list(source->id, 1, &bases, &base_count) != ORVIK_AUTH_OK) base_count = 0;
    // Searches with the administrator account over the source's bases.
    rc = auth_ldap_dir_search_users(source.get(), bases, base_count, keyword, max_results, entries, count);
    std::free(bases);
    return rc;
}

// Reads one directory person by user name through the source's administrator account.
int orvik_auth_ldap_get_user_info(orvik_auth_session *session, int source_id, const char *username,
                                  orvik_auth_ldap_entry *entry) {
    clear_record(entry);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(username) || entry == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    WipedSource source;
    rc = auth_db_ldap_source_resolve(source_id, source.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_ldap_dir_get_user_info(source.get(), username, entry);
}

// Reads one directory entry by its DN through the source's administrator account.
int orvik_auth_ldap_get_user_info_by_dn(orvik_auth_session *session, int source_id, const char *dn,
                                        orvik_auth_ldap_entry *entry) {
    clear_record(entry);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(dn) || entry == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    WipedSource source;
    rc = auth_db_ldap_source_resolve(source_id, source.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_ldap_dir_get_user_info_by_dn(source.get(), dn, entry);
}

// Lists the directory entries below parent_dn through the source's administrator account.
int orvik_auth_ldap_browse_children(orvik_auth_session *session, int source_id, const char *parent_dn,
                                    orvik_auth_ldap_tree_node **nodes, int *count) {
    int rc = open_list(session, nodes, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    WipedSource source;
    rc = auth_db_ldap_source_resolve(source_id, source.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_ldap_dir_browse_children(source.get(), parent_dn, nodes, count);
}

// Imports a directory person as a local shadow user holding one role, returning its id.
int orvik_auth_ldap_import_user(orvik_auth_session *session, int source_id, const orvik_auth_ldap_entry *entry,
                                const char *role_name, char *user_id, size_t size) {
    (void)source_id;  // the shadow user belongs to no source, as at directory sign-in
    clear_text(user_id, size);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (entry == nullptr || entry->username[0] == '\0' || empty(role_name)) return ORVIK_AUTH_ERR_INVALID_ARG;
    // A DN that fills its whole field was cut on the way here, and would name another entry.
    if (strnlen(entry->dn, sizeof entry->dn) >= sizeof entry->dn) return ORVIK_AUTH_ERR_INVALID_ARG;
    char role_id[65];
    // The role must exist under this exact name before anything is created.
    rc = role_id_by_name(role_name, role_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    AuthWiped<orvik_auth_user> shadow;
    rc = auth_db_user_make_ldap_shadow(entry->username, entry->display_name, entry->mail, session->user_id,
                                       shadow.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    // Duplicate check, insert, DN and role assignment commit together or not at all.
    rc = insert_imported_user(shadow.get(), entry->dn, role_id, session->user_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    // The id is copied out only after the transaction succeeded; a null or zero-sized buffer skips
    // it.
    if (user_id != nullptr && size > 0) auth_text_copy(user_id, size, shadow->user_id);
    return ORVIK_AUTH_OK;
}

// Grants a role to a directory container; the source id is passed to the database unchecked.
int orvik_auth_ldap_ou_role_add(orvik_auth_session *session, int source_id, const char *ou_dn, const char *role_name,
                                int is_recursive) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(ou_dn) || empty(role_name)) return ORVIK_AUTH_ERR_INVALID_ARG;
    char role_id[65];
    rc = role_id_by_name(role_name, role_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_db_ldap_ou_role_insert(source_id, ou_dn, role_id, is_recursive, session->user_id);
}

// Deletes one container grant by id; ids of 0 or less are refused.
int orvik_auth_ldap_ou_role_delete(orvik_auth_session *session, int grant_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (grant_id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_ldap_ou_role_delete(grant_id);
}

// Lists the container grants of one source.
int orvik_auth_ldap_ou_role_list(orvik_auth_session *session, int source_id, orvik_auth_ldap_ou_role **grants,
                                 int *count) {
    int rc = open_list(session, grants, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_db_ldap_ou_role_list(source_id, grants, count);
}

// Lists grants on the DN itself, its ancestors and its descendants.
int orvik_auth_ldap_group_mappings(orvik_auth_session *session, int source_id, const char *dn,
                                   orvik_auth_ldap_group_mapping **mappings, int *count) {
    int rc = open_list(session, mappings, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(dn)) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_ldap_group_mappings(source_id, dn, mappings, count);
}

// Lists known directory users under the container, its whole subtree when recursive is nonzero.
int orvik_auth_ldap_group_members(orvik_auth_session *session, int source_id, const char *ou_dn, int recursive,
                                  orvik_auth_ldap_group_member **members, int *count) {
    (void)source_id;  // members are matched by their stored DN, whatever source found them
    int rc = open_list(session, members, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(ou_dn)) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_ldap_group_member_list(ou_dn, recursive, members, count);
}

// Answers 1 with the container's name when the user's effective permissions come from container
// grants, 0 for an unknown user or any other source, negative on error.
int orvik_auth_ldap_user_group_name(orvik_auth_session *session, const char *user_id, char *name, size_t size) {
    clear_text(name, size);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || name == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthWiped<orvik_auth_user> user;
    rc = auth_db_user_get_by_id(user_id, user.get());
    // An unknown user is a 0 answer, not an error.
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return 0;
    if (rc != ORVIK_AUTH_OK) return rc;
    orvik_auth_permissions set;
    int from = kAuthPermNone;
    orvik_auth_ldap_grant *hits = nullptr;
    int n = 0;
    rc = auth_manager_effective_grants(user.get(), &set, &from, &hits, &n);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Named as the directory tree names the container or group: its first value with the escapes read.
    const std::string container =
        from == kAuthPermContainerGrants && n > 0 ? auth_ldap_first_rdn_value(hits[0].ou_dn) : std::string();
    std::free(hits);
    if (container.empty()) return 0;
    auth_text_copy(name, size, container.c_str());
    return 1;
}

// Computes the user's current permission set and returns only its 32-bit rights view; command bits
// are dropped.
int orvik_auth_ldap_resolve_permissions(orvik_auth_session *session, const char *user_id, uint32_t *rights) {
    if (rights != nullptr) *rights = 0;
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || rights == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthWiped<orvik_auth_user> user;
    rc = auth_db_user_get_by_id(user_id, user.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    orvik_auth_permissions set;
    rc = auth_manager_compute_permissions(user.get(), &set, nullptr);
    if (rc == ORVIK_AUTH_OK) *rights = auth_perm_to_u32(&set);
    return rc;
}

// Reports where a user's permissions come from, the joined names of the direct roles when those
// decide, and the grants that apply.
int orvik_auth_ldap_user_grants(orvik_auth_session *session, const char *user_id, int *source, char *role_names,
                                size_t size, orvik_auth_ldap_grant **grants, int *count) {
    if (source != nullptr) *source = kAuthPermNone;
    clear_text(role_names, size);
    if (grants != nullptr) *grants = nullptr;
    if (count != nullptr) *count = 0;
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Only the source out is required; role_names, grants and count are optional.
    if (empty(user_id) || source == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthWiped<orvik_auth_user> user;
    rc = auth_db_user_get_by_id(user_id, user.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    orvik_auth_permissions set;
    int from = kAuthPermNone;
    orvik_auth_ldap_grant *hits = nullptr;
    int hit_count = 0;
    // The grants are looked at, and their effect decided, by the rule a sign-in applies.
    rc = auth_manager_effective_grants(user.get(), &set, &from, &hits, &hit_count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Role names are filled only when direct roles decide the user's permissions.
    if (from == kAuthPermDirectRoles && role_names != nullptr && size > 0) {
        orvik_auth_role *list = nullptr;
        int n = 0;
        rc = auth_db_user_role_list(user_id, &list, &n);
        if (rc != ORVIK_AUTH_OK) {
            std::free(hits);
            return rc;
        }
        join_role_names(list, n, role_names, size);
        orvik_auth_role_list_free(list, n);
    }
    *source = from;
    // The grant list goes to the caller, or is freed when nobody asked for it.
    if (grants != nullptr) {
        *grants = hits;
    } else {
        std::free(hits);
    }
    if (count != nullptr) *count = hit_count;
    return ORVIK_AUTH_OK;
}

// Works on a database path directly, with no session gate.
int orvik_auth_ldap_default_source_add(const char *db_path, const orvik_auth_ldap_source *source, int *added) {
    return auth_default_source_add(db_path, source, added);
}

int orvik_auth_ldap_default_source_password_stored(const char *db_path, const char *name, const char *server_uri,
                                                   int *stored) {
    return auth_default_source_password_stored(db_path, name, server_uri, stored);
}

// Each free function releases a list from the matching export with std::free, without wiping.
void orvik_auth_ldap_free_sources(orvik_auth_ldap_source *sources) { std::free(sources); }

void orvik_auth_ldap_free_bases(orvik_auth_ldap_base *bases) { std::free(bases); }

void orvik_auth_ldap_free_entries(orvik_auth_ldap_entry *entries) { std::free(entries); }

void orvik_auth_ldap_free_tree_nodes(orvik_auth_ldap_tree_node *nodes) { std::free(nodes); }

void orvik_auth_ldap_free_ou_roles(orvik_auth_ldap_ou_role *grants) { std::free(grants); }

void orvik_auth_ldap_free_grants(orvik_auth_ldap_grant *grants) { std::free(grants); }

void orvik_auth_ldap_free_group_mappings(orvik_auth_ldap_group_mapping *mappings) { std::free(mappings); }

void orvik_auth_ldap_free_group_members(orvik_auth_ldap_group_member *members) { std::free(members); }

}  // extern "C"
