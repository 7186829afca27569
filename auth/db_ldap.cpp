// db_ldap — rows of ldap_sources, ldap_search_bases and ldap_ou_roles, and the DN rules of grants.
// Prints nothing; every failure is a result code. A "\" escapes the byte after it in a DN, so only an
// unescaped comma separates two RDNs.
#include "db_ldap.h"

#include "auth_db.h"
#include "auth_install.h"
#include "auth_name_fold.h"
#include "auth_perm.h"
#include "auth_text.h"
#include "db_role.h"
#include "secret_box.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Every source read uses this column order, and the fill functions address columns by index with
// the password at 7, so a change here must move them as well. The trailing space lets a WHERE
// clause be appended directly.
constexpr char kSourceColumns[] =
    "SELECT id, name, server_uri, base_dn, bind_dn_template, search_filter, admin_bind_dn, admin_password, "
    "use_tls, timeout_seconds, is_active, created_at, created_by, modified_at, modified_by FROM ldap_sources ";
// The alias r is supplied by each caller's appended JOIN on the roles table, which is where
// role_name comes from.
constexpr char kGrantColumns[] =
    "SELECT o.id, o.source_id, o.ou_dn, o.role_id, r.role_name, o.is_recursive, o.created_at, o.created_by "
    "FROM ldap_ou_roles o ";
// Longest DN the DN rules accept; buffers that hold one add a byte for the terminator.
constexpr size_t kDnLimit = 511;
// Written in place of a timeout of zero or below.
constexpr int kDefaultTimeout = 10;

// Whether the byte at pos is escaped: an odd run of backslashes stands right before it.
bool is_escaped(const char *s, size_t pos) {
    // Counts backslashes backward from pos and stops at the start of the string. Two backslashes
    // before a comma escape each other and leave it a separator; three escape it.
    size_t n = 0;
    while (pos > n && s[pos - n - 1] == '\\') ++n;
    return n % 2 == 1;
}

// Position of the next unescaped comma at or after from, or len.
size_t next_separator(const char *s, size_t len, size_t from) {
    // A backslash makes the loop step over the byte after it, so in "cn=a\,b,ou=x" the first comma
    // is skipped and the one after b is returned.
    for (size_t i = from; i < len; ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == ',') {
            return i;
        }
    }
    return len;
}

// The folded dn ends with an RDN separator followed by the folded suffix. Both are folded already
// (auth_name_fold), which leaves commas and backslashes as they are.
bool ends_with_child_of(const std::string &dn, const std::string &suffix) {
    // At least one byte must precede the suffix for the separator, so an equal, longer or empty
    // suffix never matches.
    if (suffix.empty() || suffix.size() >= dn.size()) return false;
    // Example: dn "cn=u,ou=a" has 9 bytes and suffix "ou=a" has 4, so sep is 4, which holds the
    // comma, and the rest equals the suffix. A dn like "cn=xou=a" fails because the byte at sep is
    // not a comma.
    size_t sep = dn.size() - suffix.size() - 1;
    // The escape test keeps "cn=u\,ou=a" from passing as a child of "ou=a".
    return dn[sep] == ',' && !is_escaped(dn.c_str(), sep) && dn.compare(sep + 1, std::string::npos, suffix) == 0;
}

// Whether the folded dn lies under the folded ou: its whole subtree, or only its direct children.
bool folded_is_under(const std::string &dn, const std::string &ou, int recursive) {
    if (!ends_with_child_of(dn, ou)) return false;
    if (recursive != 0) return true;
    // A direct child is a single RDN: no separator before the one that starts the container.
    size_t sep = dn.size() - ou.size() - 1;
    // Only the part before sep is searched. For "cn=u,ou=a" the first separator found is sep
    // itself, so the entry is a direct child; for "cn=u,ou=b,ou=a" one turns up earlier, so the
    // entry is deeper and refused.
    return next_separator(dn.c_str(), sep, 0) == sep;
}

// Whether a stored DN column fits the DN rules whole; a longer one (stored before they were refused)
// would be read cut and match entries it does not name.
bool dn_fits(const AuthStmt &st, int col) { return sqlite3_column_bytes(st.get(), col) <= static_cast<int>(kDnLimit); }

// First 511 bytes of a DN column, as the DN rules read it.
std::string dn_text(const AuthStmt &st, int col) {
    // Room for kDnLimit bytes plus the terminator.
    char buf[kDnLimit + 1];
    st.column_text(col, buf);
    return buf;
}

// Any nonzero flag is stored as 1.
int to_flag(int v) { return v != 0 ? 1 : 0; }

// Every column of a source but its password.
void source_fill_public(const AuthStmt &st, orvik_auth_ldap_source *s) {
    // Zeroing first leaves the password and every field not read here empty.
    std::memset(s, 0, sizeof *s);
    s->id = st.column_int(0);
    st.column_text(1, s->name);
    st.column_text(2, s->server_uri);
    st.column_text(3, s->base_dn);
    st.column_text(4, s->bind_dn_template);
    st.column_text(5, s->search_filter);
    st.column_text(6, s->admin_bind_dn);
    s->use_tls = st.column_int(8);
    s->timeout_seconds = st.column_int(9);
    s->is_active = st.column_int(10);
    s->created_at = st.column_int64(11);
    st.column_text(12, s->created_by);
    s->modified_at = st.column_int64(13);
    st.column_text(14, s->modified_by);
}

// Fills a source record; a protected password that does not decrypt leaves the record without
// it and answers -13, so it never reaches a bind.
int source_fill_row(const AuthStmt &st, orvik_auth_ldap_source *s) {
    source_fill_public(st, s);
    // Column 7 is the stored password; NULL means none was stored and leaves the zeroed field
    // empty.
    const char *stored = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 7));
    if (stored == nullptr) return ORVIK_AUTH_OK;
    if (!secret_is_protected(stored)) {
        // Written by an installation that stored it in the clear; still usable.
        auth_text_set(s->admin_password, stored);
        return ORVIK_AUTH_OK;
    }
    // Decrypts with the installation's key file straight into the record's fixed buffer, bounded
    // by its size.
    int rc = secret_unprotect(auth_install_key_file(), stored, s->admin_password, sizeof s->admin_password);
    return rc == kSecretOk ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_CRYPTO;
}

// Reads one source row and hands it to fill, which answers the result.
template <typename Fill>
int read_source_row(const char *where, int id, Fill fill) {
    // where is appended to kSourceColumns. When id is zero or below nothing is bound, so such a
    // clause must carry no placeholder.
    AuthStmt st((std::string(kSourceColumns) + where).c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    if (id > 0) st.bind_int(1, id);
    int rc = st.step();
    // No row answers NOT_FOUND; fill runs only when a row is present.
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    return fill(st);
}

int get_source(const char *where, int id, orvik_auth_ldap_source *out) {
    return read_source_row(where, id, [out](const AuthStmt &st) {
        int rc = source_fill_row(st, out);
        // On failure the whole record is wiped, so whatever the decryption left in the password
        // buffer does not reach the caller.
        if (rc != ORVIK_AUTH_OK) auth_crypto_wipe(out, sizeof *out);
        return rc;
    });
}

// The stored form of a new password: null for none, else protected. -13 when protection fails.
int protect_password(const char *password, std::string *stored, bool *has) {
    *has = password[0] != '\0';
    // An empty password yields no stored form, and prepare_source_write then binds NULL.
    if (!*has) return ORVIK_AUTH_OK;
    return secret_protect(auth_install_key_file(), password, stored) == kSecretOk ? ORVIK_AUTH_OK
                                                                                  : ORVIK_AUTH_ERR_CRYPTO;
}

// Binds the columns that insert and update share, from name (index first) on.
void bind_source(AuthStmt &st, int first, const orvik_auth_ldap_source *s, const char *stored_password) {
    // Ten consecutive parameters from first on. The optional texts go through bind_text_or_null;
    // the password is bound as given, NULL when there is none.
    st.bind_text(first, s->name);
    st.bind_text(first + 1, s->server_uri);
    st.bind_text(first + 2, s->base_dn);
    st.bind_text_or_null(first + 3, s->bind_dn_template);
    st.bind_text_or_null(first + 4, s->search_filter);
    st.bind_text_or_null(first + 5, s->admin_bind_dn);
    st.bind_text(first + 6, stored_password);
    st.bind_int(first + 7, to_flag(s->use_tls));
    // A timeout of zero or below is stored as kDefaultTimeout.
    st.bind_int(first + 8, s->timeout_seconds > 0 ? s->timeout_seconds : kDefaultTimeout);
    st.bind_int(first + 9, to_flag(s->is_active));
}

int insert_returning_id(AuthStmt &st, int *out_id) {
    // The rowid is read from the same connection right after the insert; out_id is optional.
    int rc = st.run(true);
    if (rc == ORVIK_AUTH_OK && out_id != nullptr) {
        *out_id = static_cast<int>(sqlite3_last_insert_rowid(auth_db_handle()));
    }
    return rc;
}

int delete_by_id(const char *sql, int id) {
    // A closed database and an id of zero or below both answer the invalid-argument code without a
    // statement.
    if (!auth_db_is_open() || id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st(sql);
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, id);
    return st.run_hit();
}

// One fill serves plain grant rows, match hits and group mappings; it expects kGrantColumns order.
template <typename T>
void fill_ou_role_row(const AuthStmt &st, T *g) {
    // Zeroing leaves the fields the row does not supply (depth, is_effective, relation) at 0 for
    // the caller to set.
    std::memset(g, 0, sizeof *g);
    g->id = st.column_int(0);
    g->source_id = st.column_int(1);
    st.column_text(2, g->ou_dn);
    st.column_text(3, g->role_id);
    st.column_text(4, g->role_name);
    g->is_recursive = st.column_int(5);
    g->created_at = st.column_int64(6);
    st.column_text(7, g->created_by);
}

}  // namespace

// Only hits marked effective are merged. A role that no longer exists is skipped; any other read
// failure empties out and answers that code, so a partial set is never handed back. out is not
// cleared here, so callers pass an empty set.
int auth_db_ldap_grants_merge(const orvik_auth_ldap_grant *hits, int n, orvik_auth_permissions *out) {
    for (int i = 0; i < n; ++i) {
        if (!hits[i].is_effective) continue;
        orvik_auth_role role;
        int got = auth_db_role_get(hits[i].role_id, &role);
        if (got == ORVIK_AUTH_OK) {
            auth_perm_merge(out, &role.permissions);
        } else if (got != ORVIK_AUTH_ERR_NOT_FOUND) {
            auth_perm_clear_all(out);
            return got;
        }
    }
    return ORVIK_AUTH_OK;
}

namespace {

// The union of the sets of the effective grants that list finds for key; *out_count (optional)
// gets their number.
int match_grants(int (*list)(const char *, orvik_auth_ldap_grant **, int *), const char *key,
                 orvik_auth_permissions *out, int *out_count) {
    if (out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Starts from an empty set so only the grants found by this call are in it.
    auth_perm_clear_all(out);
    if (out_count != nullptr) *out_count = 0;
    orvik_auth_ldap_grant *hits = nullptr;
    int n = 0;
    int rc = list(key, &hits, &n);
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = auth_db_ldap_grants_merge(hits, n, out);
    // The list is freed whether or not the merge succeeded.
    std::free(hits);
    if (rc != ORVIK_AUTH_OK) return rc;
    // The count is of every hit the list returned, effective or not, and is set only on success.
    if (out_count != nullptr) *out_count = n;
    return ORVIK_AUTH_OK;
}

}  // namespace

// Both DNs are folded with auth_name_fold first, so the comparison follows the fold rather than
// the bytes; a null argument answers 0.
int dn_is_under_ou(const char *dn, const char *ou_dn, int recursive) {
    if (dn == nullptr || ou_dn == nullptr) return 0;
    return folded_is_under(auth_name_fold(dn, std::strlen(dn)), auth_name_fold(ou_dn, std::strlen(ou_dn)), recursive)
               ? 1
               : 0;
}

// Depth is the number of unescaped commas plus one: "cn=u,ou=a,dc=x" is 3 and "cn=a\,b,dc=x" is 2.
int dn_depth(const char *dn) {
    if (dn == nullptr) return 0;
    size_t len = std::strlen(dn);
    int depth = 1;
    for (size_t i = next_separator(dn, len, 0); i < len; i = next_separator(dn, len, i + 1)) ++depth;
    return depth;
}

// Insertion sort that puts deeper grants first and breaks ties by ascending id, so the order is
// the same on every call.
void sort_hits_by_depth(orvik_auth_ldap_grant *hits, int count) {
    if (hits == nullptr) return;
    for (int i = 1; i < count; ++i) {
        orvik_auth_ldap_grant key = hits[i];
        int j = i - 1;
        // A neighbour moves right while it is shallower than key, or as deep with a higher id.
        while (j >= 0 && (hits[j].depth < key.depth || (hits[j].depth == key.depth && hits[j].id > key.id))) {
            hits[j + 1] = hits[j];
            --j;
        }
        hits[j + 1] = key;
    }
}

// Prepares a write of a source row: the record's columns at 1 to 10 with the password protected
// (NULL when empty), the time at 11 and the actor at 12.
static int prepare_source_write(AuthStmt &st, const orvik_auth_ldap_source *s, const char *actor) {
    std::string stored;
    bool has_password = false;
    int rc = protect_password(s->admin_password, &stored, &has_password);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    // A NULL password is stored as NULL on insert; on update COALESCE keeps the stored one, so an
    // empty field never erases a password.
    bind_source(st, 1, s, has_password ? stored.c_str() : nullptr);
    // Position 11 is created_at for the insert and modified_at for the update, and 12 the matching
    // actor.
    st.bind_int64(11, auth_now());
    st.bind_text(12, actor);
    return ORVIK_AUTH_OK;
}

int auth_db_ldap_source_insert(const orvik_auth_ldap_source *s, int *out_id) {
    if (!auth_db_is_open() || s == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT INTO ldap_sources (name, server_uri, base_dn, bind_dn_template, search_filter, admin_bind_dn, "
                "admin_password, use_tls, timeout_seconds, is_active, created_at, created_by) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    // The actor is the record's created_by; the password was protected in prepare_source_write
    // before binding.
    int rc = prepare_source_write(st, s, s->created_by);
    return rc != ORVIK_AUTH_OK ? rc : insert_returning_id(st, out_id);
}

int auth_db_ldap_source_update(const orvik_auth_ldap_source *s) {
    if (!auth_db_is_open() || s == nullptr || s->id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st(
        "UPDATE ldap_sources SET name = ?, server_uri = ?, base_dn = ?, bind_dn_template = ?, search_filter = ?, "
        "admin_bind_dn = ?, admin_password = COALESCE(?, admin_password), use_tls = ?, timeout_seconds = ?, "
        "is_active = ?, modified_at = ?, modified_by = ? WHERE id = ?;");
    int rc = prepare_source_write(st, s, s->modified_by);
    if (rc != ORVIK_AUTH_OK) return rc;
    // The id comes after the twelve shared parameters, at 13.
    st.bind_int(13, s->id);
    rc = st.run(true);
    if (rc != ORVIK_AUTH_OK) return rc;
    // A statement that ran but changed no row means no source has that id.
    return st.changes() > 0 ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_NOT_FOUND;
}

int auth_db_ldap_source_delete(int id) { return delete_by_id("DELETE FROM ldap_sources WHERE id = ?;", id); }

int auth_db_ldap_source_list(int active_only, orvik_auth_ldap_source **out, int *out_count) {
    if (!auth_db_is_open() || out == nullptr || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    // When parameter 1 is 0 the active filter is off; any other active_only value keeps only
    // active rows.
    AuthStmt st((std::string(kSourceColumns) + "WHERE (? = 0 OR is_active = 1) ORDER BY id;").c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, active_only);
    int fill_rc = ORVIK_AUTH_OK;
    int rc = auth_db_collect(
        st, 16, false,
        [&fill_rc](const AuthStmt &row, orvik_auth_ldap_source *s) {
            // Every row is kept, but the most recent decryption failure is remembered.
            int one = source_fill_row(row, s);
            if (one != ORVIK_AUTH_OK) fill_rc = one;
            return true;
        },
        out, out_count);
    // A single undecryptable password fails the whole list: every record is wiped before the array
    // is freed, and the outputs go back to empty.
    if (rc == ORVIK_AUTH_OK && fill_rc != ORVIK_AUTH_OK) {
        auth_crypto_wipe(*out, static_cast<size_t>(*out_count) * sizeof **out);
        std::free(*out);
        *out = nullptr;
        *out_count = 0;
        rc = fill_rc;
    }
    return rc;
}

int auth_db_ldap_source_get(int id, orvik_auth_ldap_source *out) {
    if (!auth_db_is_open() || out == nullptr || id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The full record, with the password decrypted.
    return get_source("WHERE id = ?;", id, out);
}

int auth_db_ldap_source_get_public(int id, orvik_auth_ldap_source *out, int *has_password) {
    if (!auth_db_is_open() || out == nullptr || has_password == nullptr || id <= 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Never decrypts; the caller only learns whether a nonempty password is stored.
    return read_source_row("WHERE id = ?;", id, [out, has_password](const AuthStmt &st) {
        source_fill_public(st, out);
        const unsigned char *stored = sqlite3_column_text(st.get(), 7);
        *has_password = stored != nullptr && stored[0] != '\0' ? 1 : 0;
        return ORVIK_AUTH_OK;
    });
}

int auth_db_ldap_source_get_first_active(orvik_auth_ldap_source *out) {
    if (!auth_db_is_open() || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // With id 0 nothing is bound; ordering by id picks the active source with the lowest id.
    return get_source("WHERE is_active = 1 ORDER BY id LIMIT 1;", 0, out);
}

int auth_db_ldap_source_resolve(int id, orvik_auth_ldap_source *out) {
    // An id of zero or below means the first active source. A not-found from either path becomes
    // the source-specific code; other codes pass through unchanged.
    int rc = id > 0 ? auth_db_ldap_source_get(id, out) : auth_db_ldap_source_get_first_active(out);
    return rc == ORVIK_AUTH_ERR_NOT_FOUND ? ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND : rc;
}

int auth_db_ldap_base_insert(const orvik_auth_ldap_base *b, int *out_id) {
    if (!auth_db_is_open() || b == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT INTO ldap_search_bases (source_id, base_dn, label, search_scope, search_filter, is_active, "
                "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, b->source_id);
    st.bind_text(2, b->base_dn);
    st.bind_text(3, b->label);
    // Scope 1 is stored as 1; every other value, 0 included, is stored as 2.
    st.bind_int(4, b->search_scope == 1 ? 1 : 2);
    st.bind_text_or_null(5, b->search_filter);
    st.bind_int(6, to_flag(b->is_active));
    st.bind_int64(7, auth_now());
    st.bind_text(8, b->created_by);
    return insert_returning_id(st, out_id);
}

int auth_db_ldap_base_delete(int id) { return delete_by_id("DELETE FROM ldap_search_bases WHERE id = ?;", id); }

int auth_db_ldap_base_list(int source_id, int active_only, orvik_auth_ldap_base **out, int *out_count) {
    if (!auth_db_is_open() || out == nullptr || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    AuthStmt st("SELECT id, source_id, base_dn, label, search_scope, search_filter, is_active, created_at, created_by "
                "FROM ldap_search_bases WHERE (? = 0 OR source_id = ?) AND (? = 0 OR is_active = 1) ORDER BY id;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, source_id);
    st.bind_int(2, source_id);
    st.bind_int(3, active_only);
    return auth_db_collect(
        st, 16, false,
        [](const AuthStmt &row, orvik_auth_ldap_base *b) {
            b->id = row.column_int(0);
            b->source_id = row.column_int(1);
            row.column_text(2, b->base_dn);
            row.column_text(3, b->label);
            b->search_scope = row.column_int(4);
            row.column_text(5, b->search_filter);
            b->is_active = row.column_int(6);
            b->created_at = row.column_int64(7);
            row.column_text(8, b->created_by);
            return true;
        },
        out, out_count);
}

int auth_db_ldap_ou_role_insert(int source_id, const char *ou_dn, const char *role_id, int is_recursive,
                                const char *created_by) {
    if (!auth_db_is_open() || ou_dn == nullptr || role_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // No entry the directory functions read has a longer DN, and a longer one would be listed cut.
    if (std::strlen(ou_dn) > kDnLimit) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT INTO ldap_ou_roles (source_id, ou_dn, role_id, is_recursive, created_at, created_by) "
                "VALUES (?, ?, ?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, source_id);
    st.bind_text(2, ou_dn);
    st.bind_text(3, role_id);
    st.bind_int(4, to_flag(is_recursive));
    st.bind_int64(5, auth_now());
    // A null created_by is stored as an empty string.
    st.bind_text(6, created_by != nullptr ? created_by : "");
    return st.run(true);
}

int auth_db_ldap_ou_role_delete(int id) { return delete_by_id("DELETE FROM ldap_ou_roles WHERE id = ?;", id); }

int auth_db_ldap_ou_role_list(int source_id, orvik_auth_ldap_ou_role **out, int *out_count) {
    if (!auth_db_is_open() || out == nullptr || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    // The LEFT JOIN keeps grants whose role row is gone; role_name is then read from a NULL
    // column.
    AuthStmt st((std::string(kGrantColumns) +
                 "LEFT JOIN roles r ON o.role_id = r.role_id WHERE (? = 0 OR o.source_id = ?) ORDER BY o.id;")
                    .c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, source_id);
    st.bind_int(2, source_id);
    return auth_db_collect(
        st, 16, false,
        [](const AuthStmt &row, orvik_auth_ldap_ou_role *g) {
            fill_ou_role_row(row, g);
            return true;
        },
        out, out_count);
}

int auth_db_ldap_ou_role_match_list(const char *dn, orvik_auth_ldap_grant **out, int *out_count) {
    if (!auth_db_is_open() || dn == nullptr || out == nullptr || out_count == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    *out = nullptr;
    *out_count = 0;
    // Only grants whose role holds a permission blob of exactly ORVIK_AUTH_PERMISSION_BYTES bytes
    // are read; containment is decided row by row in the fill, not in SQL.
    AuthStmt st((std::string(kGrantColumns) +
                 "JOIN roles r ON o.role_id = r.role_id WHERE r.permissions IS NOT NULL AND length(r.permissions) = ?;")
                    .c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, ORVIK_AUTH_PERMISSION_BYTES);
    // The entry's DN is folded once; each grant's container is folded per row.
    const std::string folded_dn = auth_name_fold(dn, std::strlen(dn));
    int rc = auth_db_collect(
        st, 16, false,
        [&folded_dn](const AuthStmt &row, orvik_auth_ldap_grant *g) {
            // A NULL or overlong container drops the row instead of being matched in cut form.
            if (sqlite3_column_type(row.get(), 2) == SQLITE_NULL || !dn_fits(row, 2)) return false;
            std::string ou = dn_text(row, 2);
            // Column 5, is_recursive, chooses between the whole subtree and direct children only.
            if (!folded_is_under(folded_dn, auth_name_fold(ou), row.column_int(5))) return false;
            fill_ou_role_row(row, g);
            // Depth is counted on the stored container text before folding.
            g->depth = dn_depth(ou.c_str());
            return true;
        },
        out, out_count);
    if (rc != ORVIK_AUTH_OK || *out_count == 0) return rc;
    sort_hits_by_depth(*out, *out_count);
    // After sorting, the first hit is the deepest, and only hits at that depth are effective.
    // Example: a user under "ou=b,ou=a,dc=x" matches grants on "ou=a,dc=x" (depth 2) and
    // "ou=b,ou=a,dc=x" (depth 3); only the depth-3 grant is effective, so the nearest container
    // decides.
    for (int i = 0; i < *out_count; ++i) (*out)[i].is_effective = (*out)[i].depth == (*out)[0].depth ? 1 : 0;
    return ORVIK_AUTH_OK;
}

int auth_db_ldap_ou_role_match(const char *dn, orvik_auth_permissions *out, int *out_count) {
    return match_grants(auth_db_ldap_ou_role_match_list, dn, out, out_count);
}

// Relation 0 means the container equals dn, 1 that dn lies somewhere under it, and 2 that the
// container lies under dn. For dn "ou=a,dc=x", a grant on "dc=x" is 1 and one on "ou=b,ou=a,dc=x"
// is 2.
int auth_db_ldap_group_mappings(int source_id, const char *dn, orvik_auth_ldap_group_mapping **out, int *out_count) {
    if (!auth_db_is_open() || dn == nullptr || dn[0] == '\0' || out == nullptr || out_count == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    *out = nullptr;
    *out_count = 0;
    AuthStmt st((std::string(kGrantColumns) +
                 "LEFT JOIN roles r ON o.role_id = r.role_id WHERE (? = 0 OR o.source_id = ?) ORDER BY o.id;")
                    .c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, source_id);
    st.bind_int(2, source_id);
    const std::string folded_dn = auth_name_fold(dn, std::strlen(dn));
    return auth_db_collect(
        st, 16, false,
        [&folded_dn](const AuthStmt &row, orvik_auth_ldap_group_mapping *m) {
            // Overlong containers are dropped, and empty ones are dropped just below, so neither
            // is compared in cut or empty form.
            if (!dn_fits(row, 2)) return false;
            std::string ou = dn_text(row, 2);
            if (ou.empty()) return false;
            const std::string folded_ou = auth_name_fold(ou);
            int relation;
            if (folded_ou == folded_dn) {
                relation = 0;
            } else if (ends_with_child_of(folded_dn, folded_ou)) {
                relation = 1;
            } else if (ends_with_child_of(folded_ou, folded_dn)) {
                relation = 2;
            } else {
                return false;
            }
            fill_ou_role_row(row, m);
            m->relation = relation;
            m->depth = dn_depth(ou.c_str());
            return true;
        },
        out, out_count);
}

int auth_db_ldap_group_member_list(const char *ou_dn, int recursive, orvik_auth_ldap_group_member **out,
                                   int *out_count) {
    if (!auth_db_is_open() || ou_dn == nullptr || ou_dn[0] == '\0' || out == nullptr || out_count == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    *out = nullptr;
    *out_count = 0;
    // The DN rule decides, not SQL: LIKE folds ASCII letters only and would drop other spellings.
    // Column 6 tells a member of the group ou_dn.
    AuthStmt st((std::string("SELECT user_id, username, full_name, ldap_dn, created_at, last_login_at, EXISTS "
                             "(SELECT 1 FROM ldap_user_groups g WHERE g.user_id = users.user_id AND g.group_dn = ?"
                             " COLLATE ") +
                 kAuthNameCollation + ") FROM users WHERE is_deleted = 0 AND auth_type = ? ORDER BY username;")
                    .c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    // Placeholders follow the SQL text: the first is the group DN inside EXISTS, the second the
    // auth_type filter.
    st.bind_text(1, ou_dn);
    st.bind_int(2, ORVIK_AUTH_TYPE_LDAP);
    const std::string folded_ou = auth_name_fold(ou_dn, std::strlen(ou_dn));
    return auth_db_collect(
        st, 16, false,
        [&folded_ou, recursive](const AuthStmt &row, orvik_auth_ldap_group_member *m) {
            std::string dn = dn_text(row, 3);
            // A user is kept when the stored groups name ou_dn itself (column 6), or else when the
            // user's DN lies under ou_dn by the DN rule, as subtree or direct child according to
            // recursive.
            if (row.column_int(6) == 0 && !folded_is_under(auth_name_fold(dn), folded_ou, recursive)) return false;
            row.column_text(0, m->user_id);
            row.column_text(1, m->username);
            row.column_text(2, m->full_name);
            row.column_text(3, m->ldap_dn);
            m->created_at = row.column_int64(4);
            m->last_login_at = row.column_int64(5);
            return true;
        },
        out, out_count);
}

int auth_db_ldap_user_groups_get(const char *user_id, std::vector<std::string> *out) {
    if (!auth_db_is_open() || user_id == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Cleared first; after a step error the vector may still hold the rows read before it.
    out->clear();
    AuthStmt stored("SELECT group_dn FROM ldap_user_groups WHERE user_id = ? ORDER BY rowid;");
    if (!stored) return ORVIK_AUTH_ERR_DATABASE;
    stored.bind_text(1, user_id);
    int step;
    while ((step = stored.step()) == SQLITE_ROW) out->push_back(dn_text(stored, 0));
    return step == SQLITE_DONE ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}

int auth_db_ldap_user_groups_set(const char *user_id, const std::vector<std::string> &group_dns) {
    if (!auth_db_is_open() || user_id == nullptr || user_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    // A single overlong DN refuses the whole set before anything is read or written.
    for (const std::string &dn : group_dns)
        if (dn.size() > kDnLimit) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The same groups as stored now, the common case, write nothing; read inside the caller's
    // transaction, so that another station's write in between is compared with, not missed.
    std::vector<std::string> before;
    int rc = auth_db_ldap_user_groups_get(user_id, &before);
    if (rc != ORVIK_AUTH_OK) return rc;
    std::vector<std::string> after = group_dns;
    // Sorting both sides and removing repeats from the new list means that order or duplicates in
    // group_dns alone never force a rewrite.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    if (before == after) return ORVIK_AUTH_OK;
    // Delete everything and then insert, so the stored rows end up as group_dns.
    AuthStmt clear("DELETE FROM ldap_user_groups WHERE user_id = ?;");
    if (!clear) return ORVIK_AUTH_ERR_DATABASE;
    clear.bind_text(1, user_id);
    rc = clear.run(true);
    if (rc != ORVIK_AUTH_OK) return rc;
    // One statement for every row: a sign-in may bring dozens of groups.
    AuthStmt add("INSERT OR IGNORE INTO ldap_user_groups (user_id, group_dn) VALUES (?, ?);");
    if (!add) return ORVIK_AUTH_ERR_DATABASE;
    for (const std::string &dn : group_dns) {
        add.bind_text(1, user_id);
        add.bind_text(2, dn.c_str());
        rc = add.run(true);
        if (rc != ORVIK_AUTH_OK) return rc;
        // The reset lets the same prepared statement be bound again for the next DN.
        add.reset();
    }
    return ORVIK_AUTH_OK;
}

int auth_db_ldap_group_grant_list(const char *user_id, orvik_auth_ldap_grant **out, int *out_count) {
    if (!auth_db_is_open() || user_id == nullptr || out == nullptr || out_count == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    *out = nullptr;
    *out_count = 0;
    // The DN rule decides, as for containers: one fold for each of the user's groups and each grant.
    std::vector<std::string> groups;
    int rc = auth_db_ldap_user_groups_get(user_id, &groups);
    // A user with no stored groups answers OK with no hits, without querying the grants.
    if (rc != ORVIK_AUTH_OK || groups.empty()) return rc;
    std::unordered_set<std::string> folded_groups;
    // The groups are folded once into a set, so each grant costs one fold and one lookup.
    for (const std::string &dn : groups) folded_groups.insert(auth_name_fold(dn));
    AuthStmt st((std::string(kGrantColumns) +
                 "JOIN roles r ON o.role_id = r.role_id WHERE r.permissions IS NOT NULL AND length(r.permissions) = ? "
                 "ORDER BY o.id;")
                    .c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, ORVIK_AUTH_PERMISSION_BYTES);
    return auth_db_collect(
        st, 16, false,
        [&folded_groups](const AuthStmt &row, orvik_auth_ldap_grant *g) {
            if (sqlite3_column_type(row.get(), 2) == SQLITE_NULL || !dn_fits(row, 2)) return false;
            // Exact match only: a grant applies when its container equals one of the user's groups
            // after folding, not when a group lies under it.
            if (folded_groups.count(auth_name_fold(dn_text(row, 2))) == 0) return false;
            fill_ou_role_row(row, g);
            g->depth = dn_depth(g->ou_dn);
            // Every group grant is effective; depth is recorded but not used to pick among them.
            g->is_effective = 1;
            return true;
        },
        out, out_count);
}

int auth_db_ldap_group_grant_match(const char *user_id, orvik_auth_permissions *out, int *out_count) {
    return match_grants(auth_db_ldap_group_grant_list, user_id, out, out_count);
}

int auth_db_ldap_user_exists(const char *user_id) {
    if (!auth_db_is_open() || user_id == nullptr || user_id[0] == '\0') return 0;
    AuthStmt st("SELECT 1 FROM users WHERE user_id = ? AND is_deleted = 0;");
    // A failed prepare also answers 0, the same as a missing or deleted user.
    if (!st) return 0;
    st.bind_text(1, user_id);
    return st.step() == SQLITE_ROW ? 1 : 0;
}

namespace {

// The key of an entry's count: its DN as the DN rule folds it, so every letter case is one row.
std::string attempt_key(const char *dn) { return auth_name_fold(dn, std::strlen(dn)); }

}  // namespace

// An attempt is counted before it is tried. A lock still in force answers LOCKED and counts
// nothing. Otherwise the count goes up by one, and when it reaches max_attempts the row takes
// locked_until, which *out_lock reports. Example with max 5: a stored count of 4 becomes 5, and 5
// >= 5 sets the lock.
int auth_db_ldap_attempt_reserve(const char *dn, int max_attempts, int64_t locked_until, int64_t *out_lock) {
    if (out_lock != nullptr) *out_lock = 0;
    if (!auth_db_is_open() || dn == nullptr || dn[0] == '\0' || out_lock == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    const std::string key = attempt_key(dn);
    int count = 0;
    int64_t until = 0;
    // attempt_get folds dn on its own; a missing row leaves count and until at 0, so the first
    // attempt writes count 1.
    int rc = auth_db_ldap_attempt_get(dn, &count, &until);
    if (rc != ORVIK_AUTH_OK && rc != ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    if (until > 0 && auth_now() < until) return ORVIK_AUTH_ERR_LOCKED;
    const bool locks = count + 1 >= max_attempts;
    AuthStmt st("INSERT INTO ldap_attempts (entry_key, failed_login_count, account_locked_until) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (entry_key) DO UPDATE SET failed_login_count = ?2, account_locked_until = ?3;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, key.c_str());
    st.bind_int(2, count + 1);
    // Without a new lock the old until value, even an expired one, is written back unchanged.
    st.bind_int64(3, locks ? locked_until : until);
    rc = st.run();
    // out_lock stays 0 unless this call set the lock, and that value is what release compares
    // against later.
    if (rc == ORVIK_AUTH_OK && locks) *out_lock = locked_until;
    return rc;
}

int auth_db_ldap_attempt_release(const char *dn, int64_t lock) {
    if (!auth_db_is_open() || dn == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Gives back one reservation, never going below zero. The lock is cleared only when it still
    // equals the nonzero value passed in, so a lock of 0 or one set later by another attempt
    // stays.
    AuthStmt st("UPDATE ldap_attempts SET failed_login_count = MAX(failed_login_count - 1, 0), "
                "account_locked_until = CASE WHEN ?1 <> 0 AND account_locked_until = ?1 THEN NULL "
                "ELSE account_locked_until END WHERE entry_key = ?2;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    const std::string key = attempt_key(dn);
    st.bind_int64(1, lock);
    st.bind_text(2, key.c_str());
    return st.run();
}

int auth_db_ldap_attempt_clear(const char *dn) {
    if (!auth_db_is_open() || dn == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Removing the row resets both the count and the lock for this folded DN.
    AuthStmt st("DELETE FROM ldap_attempts WHERE entry_key = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    const std::string key = attempt_key(dn);
    st.bind_text(1, key.c_str());
    return st.run();
}

int auth_db_ldap_attempt_get(const char *dn, int *out_count, int64_t *out_locked_until) {
    // Outputs are zeroed first, so a missing row reads as count 0 with no lock.
    if (out_count != nullptr) *out_count = 0;
    if (out_locked_until != nullptr) *out_locked_until = 0;
    if (!auth_db_is_open() || dn == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // IFNULL turns a NULL lock into 0, which reserve reads as no lock.
    AuthStmt st("SELECT failed_login_count, IFNULL(account_locked_until, 0) FROM ldap_attempts WHERE entry_key = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    const std::string key = attempt_key(dn);
    st.bind_text(1, key.c_str());
    const int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    if (out_count != nullptr) *out_count = st.column_int(0);
    if (out_locked_until != nullptr) *out_locked_until = st.column_int64(1);
    return ORVIK_AUTH_OK;
}
