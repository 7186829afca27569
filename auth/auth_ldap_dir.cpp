// auth_ldap_dir — directory reads for the administration functions. Writes nothing, to a directory or
// to the database, whose users it only reads to mark the persons known here. Referrals are never
// followed, so stored credentials never travel to a server other than the source's own. Runs on the
// library's one calling thread.
#include "auth_ldap_dir.h"

#include "auth_db.h"
#include "auth_ldap_conn.h"
#include "auth_ldap_pool.h"
#include "auth_ldap_schema.h"
#include "auth_name_fold.h"
#include "auth_text.h"
#include "db_users.h"

#include <ldap.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

constexpr int kDefaultMaxResults = 200;
constexpr size_t kFilterSize = 2048;
constexpr size_t kNameEscapedSize = 192;
constexpr size_t kKeywordEscapedSize = 768;
constexpr size_t kDiagFilterLimit = 2047;
constexpr size_t kDiagKeywordLimit = 191;
constexpr int kFirstArrayRoom = 16;
constexpr int kPageSize = 500;

// The keyword terms of a search, each "%s" the escaped keyword.
constexpr const char *kKeywordTerms = "(|(sAMAccountName=*%s*)(uid=*%s*)(cn=*%s*)(displayName=*%s*)(mail=*%s*))";

// departmentNumber is inetOrgPerson's department, read where the entry has no department.
const char *kPersonAttrs[] = {"sAMAccountName", "uid",        "displayName",      "cn",
                              "mail",           "department", "departmentNumber", nullptr};
const char *kBrowseAttrs[] = {"objectClass", "ou", "cn", "uid", "sAMAccountName", "displayName", "mail", nullptr};
const char *const kUsernameAttrs[] = {"sAMAccountName", "uid"};
const char *const kDisplayAttrs[] = {"displayName", "cn"};
const char *const kDepartmentAttrs[] = {"department", "departmentNumber"};
const char *const kContainerClasses[] = {
    "organizationalUnit", "container",  "organizationalRole", "group",  "groupOfNames",
    "groupOfUniqueNames", "posixGroup", "organization",       "domain", "domainDNS",
    "builtinDomain"};

bool is_success(int rc) {
    return rc == LDAP_SUCCESS || rc == LDAP_TIMELIMIT_EXCEEDED || rc == LDAP_SIZELIMIT_EXCEEDED ||
           rc == LDAP_ADMINLIMIT_EXCEEDED;
}

const char *scope_name(int scope) {
    switch (scope) {
    case LDAP_SCOPE_BASE: return "BASE";
    case LDAP_SCOPE_ONELEVEL: return "ONELEVEL";
    default: return "SUBTREE";
    }
}

// Builds fmt with its %s into out; false when the result does not fit.
template <typename... Args>
bool build_filter(char (&out)[kFilterSize], const char *fmt, Args... args) {
    int n = std::snprintf(out, sizeof out, fmt, args...);
    return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

// Whether the person filters for the source's server leave computer accounts out; false, with the
// connection's state set, when the server stopped answering while its schema was read.
bool read_exclusion(LDAP *ld, const orvik_auth_ldap_source &source, bool *exclude, ConnState *state) {
    const int lrc = dir_schema_excludes_computers(ld, source.server_uri, source.timeout_seconds, exclude);
    *state = state_after(lrc);
    return *state == ConnState::Healthy;
}

// The first attribute of the pair that has a value.
template <size_t N>
void read_first_of(LDAP *ld, LDAPMessage *entry, const char *const (&attrs)[2], char (&field)[N]) {
    if (!dir_read_attr(ld, entry, attrs[0], field, N)) dir_read_attr(ld, entry, attrs[1], field, N);
}

// Whole-field forms of the entry readers.
template <size_t N>
void read_attr(LDAP *ld, LDAPMessage *entry, const char *attr, char (&field)[N]) {
    dir_read_attr(ld, entry, attr, field, N);
}

// The entry's DN whole into field; an entry whose DN is missing or too long for the field is left
// out of a listing, the latter with a diagnostic line, since a cut DN would name another entry.
template <size_t N>
bool read_dn_whole(LDAP *ld, LDAPMessage *entry, char (&field)[N], const char *step) {
    const int rc = dir_read_dn(ld, entry, field, N);
    if (rc == ORVIK_AUTH_ERR_INVALID_ARG) {
        std::fprintf(stderr, "[orvik_auth] %s: an entry whose DN is longer than %zu bytes is left out\n", step, N - 1);
    }
    return rc == ORVIK_AUTH_OK;
}

// The answer for a listing that the server cut at its size limit even in pages.
int size_limit_refusal(const char *step, const std::string &diag_base) {
    std::fprintf(stderr, "[orvik_auth] %s: the server's size limit cut the answer under '%s'\n", step,
                 diag_base.c_str());
    return ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT;
}

// One read transaction around the existence checks of a whole result, so that the database takes
// its read lock once instead of once per entry. Nothing is written inside it.
class LocalUsersSnapshot {
public:
    LocalUsersSnapshot()
        : open_(auth_db_is_open() && sqlite3_get_autocommit(auth_db_handle()) != 0 &&
                auth_db_begin() == ORVIK_AUTH_OK) {}
    ~LocalUsersSnapshot() {
        if (open_) auth_db_commit();
    }
    LocalUsersSnapshot(const LocalUsersSnapshot &) = delete;
    LocalUsersSnapshot &operator=(const LocalUsersSnapshot &) = delete;

private:
    bool open_;
};

// Whether the person is known here by the import's own rule, so that the import is never offered
// for a person it refuses; the live shadow user's id goes to shadow_id.
template <size_t N>
int exists_locally(const orvik_auth_ldap_entry &entry, char (&shadow_id)[N]) {
    return auth_db_user_directory_known(entry.username, entry.dn, shadow_id, N) == 1 ? 1 : 0;
}

// A growing result array in malloc'd storage, so that the caller releases it with a plain free.
template <typename T>
class ResultArray {
public:
    ~ResultArray() { std::free(items_); }
    ResultArray() = default;
    ResultArray(const ResultArray &) = delete;
    ResultArray &operator=(const ResultArray &) = delete;

    // A zero-filled record at the end, or null when the array cannot grow.
    T *append() {
        if (count_ == room_) {
            int room = room_ == 0 ? kFirstArrayRoom : room_ * 2;
            void *grown = std::realloc(items_, sizeof(T) * static_cast<size_t>(room));
            if (grown == nullptr) return nullptr;
            items_ = static_cast<T *>(grown);
            room_ = room;
        }
        T *item = &items_[count_++];
        std::memset(item, 0, sizeof *item);
        return item;
    }
    int count() const { return count_; }
    // Hands the array to the caller: null when empty.
    void release_to(T **out, int *out_count) {
        *out_count = count_;
        *out = count_ > 0 ? items_ : nullptr;
        if (count_ == 0) std::free(items_);
        items_ = nullptr;
        count_ = room_ = 0;
    }

private:
    T *items_ = nullptr;
    int count_ = 0;
    int room_ = 0;
};

// Reading one person ------------------------------------------------------------------------------

int get_user_info_impl(const orvik_auth_ldap_source *source, const char *key, bool by_dn, orvik_auth_ldap_entry *out) {
    DirSigpipeGuard guard;
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (source == nullptr || out == nullptr || key == nullptr || key[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;

    char escaped[kNameEscapedSize] = {};
    const char *base = key;
    int scope = LDAP_SCOPE_BASE;
    if (!by_dn) {
        if (auth_ldap_escape_filter_value(key, escaped, sizeof escaped) != ORVIK_AUTH_OK)
            return ORVIK_AUTH_ERR_INVALID_ARG;
        base = source->base_dn;
        scope = LDAP_SCOPE_SUBTREE;
    }
    const std::string diag_base = auth_ldap_diag_value(base);

    int64_t start = system_now_ms();
    int64_t ldap_ms = 0;
    bool reused = false;
    int rc = with_pooled_connection(*source, &reused, [&](LDAP *ld, ConnState *state) {
        bool exclude = false;
        if (!read_exclusion(ld, *source, &exclude, state)) return ORVIK_AUTH_ERR_LDAP_SEARCH;
        const std::string filter = by_dn ? dir_person_filter(exclude) : dir_person_by_name_filter(exclude, escaped);
        const std::string diag_filter = auth_ldap_diag_value(filter.c_str(), kDiagFilterLimit);
        std::fprintf(
            stderr, "[orvik_auth] get_user_info: >>> LDAP REQUEST sent  t=%lldms scope=%s base='%s' filter='%s'\n",
            static_cast<long long>(system_now_ms()), scope_name(scope), diag_base.c_str(), diag_filter.c_str());
        LDAPMessage *res = nullptr;
        int lrc =
            timed_search(ld, base, scope, filter.c_str(), kPersonAttrs, source->timeout_seconds, 1, &res, &ldap_ms);
        std::fprintf(
            stderr, "[orvik_auth] get_user_info: <<< LDAP RESPONSE recv t=%lldms PURE-LDAP=%lldms rc=%d (%s)\n",
            static_cast<long long>(system_now_ms()), static_cast<long long>(ldap_ms), lrc, ldap_err2string(lrc));
        *state = state_after(lrc);
        int result = ORVIK_AUTH_ERR_LDAP_SEARCH;
        LDAPMessage *entry = is_success(lrc) ? ldap_first_entry(ld, res) : nullptr;
        if (is_success(lrc) && entry == nullptr) result = ORVIK_AUTH_ERR_NOT_FOUND;
        if (entry != nullptr) {
            std::memset(out, 0, sizeof *out);
            read_first_of(ld, entry, kUsernameAttrs, out->username);
            if (out->username[0] == '\0' && !by_dn) auth_text_set(out->username, key);
            if (!read_dn_whole(ld, entry, out->dn, "get_user_info")) {
                // A person whose DN does not fit could only be stored under a cut one.
                result = ORVIK_AUTH_ERR_INVALID_ARG;
            } else if (out->username[0] == '\0') {
                result = ORVIK_AUTH_ERR_NOT_FOUND;  // no account name: a contact, no person
            } else {
                read_first_of(ld, entry, kDisplayAttrs, out->display_name);
                read_attr(ld, entry, "mail", out->mail);
                read_first_of(ld, entry, kDepartmentAttrs, out->department);
                out->exists_locally = exists_locally(*out, out->shadow_user_id);
                result = ORVIK_AUTH_OK;
            }
        }
        ldap_msgfree(res);
        return result;
    });
    if (rc != ORVIK_AUTH_OK) std::memset(out, 0, sizeof *out);
    std::fprintf(
        stderr, "[orvik_auth] get_user_info: done in %lldms (ldap=%lldms, scope=%s, rc=%d, %s conn) key='%s'\n",
        static_cast<long long>(system_now_ms() - start), static_cast<long long>(ldap_ms),
        by_dn ? "BASE(dn)" : "SUBTREE(name)", rc, reused ? "REUSED" : "NEW", auth_ldap_diag_value(key).c_str());
    return rc;
}

// Searching persons -------------------------------------------------------------------------------

struct SearchRun {
    const orvik_auth_ldap_source *source;
    const char *escaped_keyword;  // empty: no keyword
    bool exclude_computers;       // as the server's schema allows
    ResultArray<orvik_auth_ldap_entry> found;
    std::unordered_set<std::string> seen_dns;  // folded, as DNs compare
    int64_t ldap_ms = 0;
};

std::string dn_key(const char *dn) { return auth_name_fold(dn, std::strlen(dn)); }

// Appends one person entry of a search unless it was found before, or it is no account or its DN
// does not fit; 0 or -4.
int take_person(LDAP *ld, LDAPMessage *e, SearchRun &run) {
    orvik_auth_ldap_entry entry{};
    if (!read_dn_whole(ld, e, entry.dn, "search_users")) return ORVIK_AUTH_OK;
    read_first_of(ld, e, kUsernameAttrs, entry.username);
    if (entry.username[0] == '\0') return ORVIK_AUTH_OK;
    // The same person reached through two bases counts once.
    std::string key = dn_key(entry.dn);
    if (run.seen_dns.count(key) != 0) return ORVIK_AUTH_OK;
    read_first_of(ld, e, kDisplayAttrs, entry.display_name);
    read_attr(ld, e, "mail", entry.mail);
    read_first_of(ld, e, kDepartmentAttrs, entry.department);
    entry.exists_locally = exists_locally(entry, entry.shadow_user_id);
    orvik_auth_ldap_entry *slot = run.found.append();
    if (slot == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    *slot = entry;
    run.seen_dns.insert(std::move(key));
    return ORVIK_AUTH_OK;
}

// Searches one base and appends what is new; wanted is the number of results still missing. A base
// the server refuses adds nothing and is no error, a listing the server cut answers -36; *state
// reports a dead or silent connection.
int search_one_base(LDAP *ld, SearchRun &run, const char *base_dn, int scope, const char *configured_filter, int wanted,
                    ConnState *state) {
    if (base_dn[0] == '\0') return ORVIK_AUTH_OK;
    char keyword[kFilterSize] = {};
    const std::string person = dir_person_filter(run.exclude_computers);
    if (run.escaped_keyword[0] != '\0' &&
        !build_filter(keyword, kKeywordTerms, run.escaped_keyword, run.escaped_keyword, run.escaped_keyword,
                      run.escaped_keyword, run.escaped_keyword))
        return ORVIK_AUTH_ERR_INVALID_ARG;
    char filter[kFilterSize];
    if (!build_filter(filter, "(&%s%s%s)", configured_filter, person.c_str(), keyword))
        return ORVIK_AUTH_ERR_INVALID_ARG;

    const std::string diag_base = auth_ldap_diag_value(base_dn);
    std::fprintf(stderr, "[orvik_auth] search_users: >>> LDAP REQUEST sent  t=%lldms scope=%s base='%s' filter='%s'\n",
                 static_cast<long long>(system_now_ms()), scope_name(scope), diag_base.c_str(),
                 auth_ldap_diag_value(filter, kDiagFilterLimit).c_str());
    int64_t ms = 0;
    int rc = ORVIK_AUTH_OK;
    const int limit = run.found.count() + wanted;
    LocalUsersSnapshot snapshot;
    auto take = [&](LDAPMessage *e) {
        rc = take_person(ld, e, run);
        return rc == ORVIK_AUTH_OK && run.found.count() < limit;
    };
    int lrc = dir_paged_search(ld, base_dn, scope, filter, kPersonAttrs, run.source->timeout_seconds,
                               std::min(wanted, kPageSize), &ms, take);
    run.ldap_ms += ms;
    std::fprintf(stderr,
                 "[orvik_auth] search_users: <<< LDAP RESPONSE recv t=%lldms PURE-LDAP=%lldms rc=%d (%s) base='%s'\n",
                 static_cast<long long>(system_now_ms()), static_cast<long long>(ms), lrc, ldap_err2string(lrc),
                 diag_base.c_str());
    *state = state_after(lrc);
    if (rc != ORVIK_AUTH_OK) return rc;
    return lrc == LDAP_SIZELIMIT_EXCEEDED ? size_limit_refusal("search_users", diag_base) : ORVIK_AUTH_OK;
}

// Browsing ----------------------------------------------------------------------------------------

bool is_container_class(const char *value, size_t len) {
    char cls[64];
    auth_text_copy_n(cls, sizeof cls, value, len);
    for (const char *c : kContainerClasses)
        if (strcasecmp(cls, c) == 0) return true;
    return false;
}

bool has_container_class(LDAP *ld, LDAPMessage *entry) {
    berval **classes = ldap_get_values_len(ld, entry, "objectClass");
    bool container = false;
    for (int i = 0; classes != nullptr && classes[i] != nullptr && !container; ++i)
        container = is_container_class(classes[i]->bv_val, classes[i]->bv_len);
    ldap_value_free_len(classes);
    return container;
}

// Fills a container or a person; false for a person-like entry without an account name.
bool fill_node(LDAP *ld, LDAPMessage *entry, orvik_auth_ldap_tree_node *node) {
    if (has_container_class(ld, entry)) {
        node->is_container = 1;
        if (!dir_read_attr(ld, entry, "ou", node->name, sizeof node->name)) read_attr(ld, entry, "cn", node->name);
        return true;
    }
    node->is_person = 1;
    read_first_of(ld, entry, kUsernameAttrs, node->username);
    if (node->username[0] == '\0') return false;
    read_first_of(ld, entry, kDisplayAttrs, node->display_name);
    read_attr(ld, entry, "mail", node->mail);
    auth_text_set(node->name, node->display_name[0] != '\0' ? node->display_name : node->username);
    return true;
}

}  // namespace

// Requests ----------------------------------------------------------------------------------------

int auth_ldap_dir_get_user_info(const orvik_auth_ldap_source *source, const char *username,
                                orvik_auth_ldap_entry *out) {
    return get_user_info_impl(source, username, false, out);
}

int auth_ldap_dir_get_user_info_by_dn(const orvik_auth_ldap_source *source, const char *dn,
                                      orvik_auth_ldap_entry *out) {
    return get_user_info_impl(source, dn, true, out);
}

int auth_ldap_dir_search_users(const orvik_auth_ldap_source *source, const orvik_auth_ldap_base *bases, int base_count,
                               const char *keyword, int max_results, orvik_auth_ldap_entry **out, int *out_count) {
    DirSigpipeGuard guard;
    if (out == nullptr || out_count == nullptr || source == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    const int max = max_results > 0 ? max_results : kDefaultMaxResults;
    char escaped[kKeywordEscapedSize];
    if (auth_ldap_escape_filter_value(keyword, escaped, sizeof escaped) != ORVIK_AUTH_OK)
        return ORVIK_AUTH_ERR_INVALID_ARG;

    int64_t start = system_now_ms();
    int64_t ldap_ms = 0;
    int entries = 0;
    bool reused = false;
    int rc = with_pooled_connection(*source, &reused, [&](LDAP *ld, ConnState *state) {
        SearchRun run{source, escaped, false, {}, {}, 0};
        if (!read_exclusion(ld, *source, &run.exclude_computers, state)) return ORVIK_AUTH_ERR_LDAP_SEARCH;
        int result = ORVIK_AUTH_OK;
        if (bases != nullptr && base_count > 0) {
            for (int i = 0; i < base_count; ++i) {
                const orvik_auth_ldap_base &b = bases[i];
                result =
                    search_one_base(ld, run, b.base_dn, b.search_scope == 1 ? LDAP_SCOPE_ONELEVEL : LDAP_SCOPE_SUBTREE,
                                    b.search_filter[0] != '\0' ? b.search_filter : source->search_filter,
                                    max - run.found.count(), state);
                if (result != ORVIK_AUTH_OK || *state != ConnState::Healthy || run.found.count() >= max) break;
            }
        } else {
            result = search_one_base(ld, run, source->base_dn, LDAP_SCOPE_SUBTREE, source->search_filter, max, state);
        }
        ldap_ms += run.ldap_ms;
        if (*state != ConnState::Healthy) return ORVIK_AUTH_ERR_LDAP_SEARCH;
        if (result == ORVIK_AUTH_OK) {
            entries = run.found.count();
            run.found.release_to(out, out_count);
        }
        return result;
    });
    std::fprintf(stderr, "[orvik_auth] search_users: done in %lldms (ldap=%lldms, %d entries, %s conn) keyword='%s'\n",
                 static_cast<long long>(system_now_ms() - start), static_cast<long long>(ldap_ms),
                 rc == ORVIK_AUTH_OK ? entries : 0, reused ? "REUSED" : "NEW",
                 auth_ldap_diag_value(keyword, kDiagKeywordLimit).c_str());
    return rc;
}

int auth_ldap_dir_browse_children(const orvik_auth_ldap_source *source, const char *parent_dn,
                                  orvik_auth_ldap_tree_node **out, int *out_count) {
    DirSigpipeGuard guard;
    if (out == nullptr || out_count == nullptr || source == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    const char *base = parent_dn != nullptr && parent_dn[0] != '\0' ? parent_dn : source->base_dn;
    if (base[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    const std::string diag_base = auth_ldap_diag_value(base);

    int64_t start = system_now_ms();
    int64_t ldap_ms = 0;
    int nodes = 0;
    bool reused = false;
    int rc = with_pooled_connection(*source, &reused, [&](LDAP *ld, ConnState *state) {
        int64_t sent = system_now_ms();
        std::fprintf(stderr, "[orvik_auth] browse: >>> LDAP REQUEST sent  t=%lldms base='%s'\n",
                     static_cast<long long>(sent), diag_base.c_str());
        bool exclude = false;
        if (!read_exclusion(ld, *source, &exclude, state)) return ORVIK_AUTH_ERR_LDAP_SEARCH;
        const std::string filter = dir_browse_filter(exclude);
        ResultArray<orvik_auth_ldap_tree_node> found;
        int result = ORVIK_AUTH_OK;
        auto take = [&](LDAPMessage *e) {
            orvik_auth_ldap_tree_node node{};
            if (!read_dn_whole(ld, e, node.dn, "browse")) return true;
            // An entry without an account name (a contact) is no person.
            if (!fill_node(ld, e, &node)) return true;
            orvik_auth_ldap_tree_node *slot = found.append();
            if (slot == nullptr) {
                result = ORVIK_AUTH_ERR_NO_MEMORY;
                return false;
            }
            *slot = node;
            return true;
        };
        int lrc = dir_paged_search(ld, base, LDAP_SCOPE_ONELEVEL, filter.c_str(), kBrowseAttrs, source->timeout_seconds,
                                   kPageSize, &ldap_ms, take);
        std::fprintf(stderr,
                     "[orvik_auth] browse: <<< LDAP RESPONSE recv t=%lldms PURE-LDAP=%lldms rc=%d (%s) base='%s'\n",
                     static_cast<long long>(system_now_ms()), static_cast<long long>(ldap_ms), lrc,
                     ldap_err2string(lrc), diag_base.c_str());
        *state = state_after(lrc);
        if (result != ORVIK_AUTH_OK) return result;
        if (lrc == LDAP_SIZELIMIT_EXCEEDED) return size_limit_refusal("browse", diag_base);
        if (!is_success(lrc)) {
            std::fprintf(stderr, "[orvik_auth] browse: search failed, entry_count=%d\n", found.count());
            if (lrc != LDAP_OPERATIONS_ERROR || found.count() <= 0) return ORVIK_AUTH_ERR_LDAP_SEARCH;
            std::fprintf(stderr, "[orvik_auth] browse: partial result (rc=%d), treating as success with %d entries\n",
                         lrc, found.count());
        }
        long long took = static_cast<long long>(system_now_ms() - sent);
        std::fprintf(stderr, "[orvik_auth] browse: LDAP parse done in %lldms, %d entries\n", took, found.count());
        std::fprintf(stderr, "[orvik_auth] browse: LDAP total %lldms (search+parse, no probe), %d entries\n", took,
                     found.count());
        nodes = found.count();
        found.release_to(out, out_count);
        return ORVIK_AUTH_OK;
    });
    std::fprintf(stderr, "[orvik_auth] browse_children: done in %lldms (ldap=%lldms, %d nodes, %s conn) base='%s'\n",
                 static_cast<long long>(system_now_ms() - start), static_cast<long long>(ldap_ms),
                 rc == ORVIK_AUTH_OK ? nodes : 0, reused ? "REUSED" : "NEW", diag_base.c_str());
    return rc;
}

int auth_ldap_dir_test(const char *server_uri, int use_tls, const char *bind_dn, const char *password,
                       int timeout_seconds, char *message, size_t size) {
    DirSigpipeGuard guard;
    if (message != nullptr && size > 0) std::memset(message, 0, size);
    if (server_uri == nullptr || server_uri[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    if (is_unauthenticated_bind(bind_dn, password)) {
        set_message(message, size, "bind", "empty password");
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    LDAP *ld = nullptr;
    int rc = dir_connect(server_uri, use_tls, timeout_seconds, &ld, message, size);
    if (rc != ORVIK_AUTH_OK) return rc;
    int ldap_rc = 0;
    if (dir_simple_bind(ld, bind_dn, password, &ldap_rc) != ORVIK_AUTH_OK) {
        set_message(message, size, "bind", ldap_err2string(ldap_rc));
        dir_close(ld);
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    LDAPMessage *res = nullptr;
    int64_t ms = 0;
    rc = timed_search(ld, "", LDAP_SCOPE_BASE, kRootDseFilter, nullptr, timeout_seconds, 1, &res, &ms);
    ldap_msgfree(res);
    dir_close(ld);
    if (is_success(rc)) return ORVIK_AUTH_OK;
    set_message(message, size, "rootDSE", ldap_err2string(rc));
    return ORVIK_AUTH_ERR_LDAP_SEARCH;
}
