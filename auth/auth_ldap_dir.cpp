// auth_ldap_dir — directory requests for the administration functions and the pool of bound
// administrator connections they share. Referrals are never followed, so stored credentials never
// travel to a server other than the source's own. Runs on the library's one calling thread.
#include "auth_ldap_dir.h"

#include "auth_db.h"
#include "auth_install.h"
#include "auth_name_fold.h"
#include "auth_text.h"
#include "db_ldap.h"
#include "db_users.h"

#include <ldap.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#define DIR_PERSON_PART                                                                            \
    "(&(|(objectClass=inetOrgPerson)(objectClass=organizationalPerson)(objectClass=posixAccount))" \
    "(!(objectClass=computer)))"
const char kDirPersonFilter[] = DIR_PERSON_PART;
const char kDirPersonByNameFilter[] = "(&" DIR_PERSON_PART "(|(sAMAccountName=%s)(uid=%s)))";

namespace {

constexpr int kPoolSlots = 4;
constexpr int64_t kPoolIdleLimitMs = 300000;
constexpr int kDefaultTimeoutSeconds = 10;
constexpr int kDefaultMaxResults = 200;
constexpr size_t kFilterSize = 2048;
constexpr size_t kNameEscapedSize = 192;
constexpr size_t kKeywordEscapedSize = 768;
constexpr size_t kDiagFilterLimit = 2047;
constexpr size_t kDiagKeywordLimit = 191;
constexpr int kFirstArrayRoom = 16;
constexpr int kPageSize = 500;

constexpr const char *kPersonFilter = kDirPersonFilter;
constexpr const char *kPersonByNameFilter = kDirPersonByNameFilter;
constexpr const char *kSearchKeywordFilter =
    "(&%s" DIR_PERSON_PART "(|(sAMAccountName=*%s*)(uid=*%s*)(cn=*%s*)(displayName=*%s*)(mail=*%s*)))";
constexpr const char *kSearchAllFilter = "(&%s" DIR_PERSON_PART ")";
#undef DIR_PERSON_PART
constexpr const char *kBrowseFilter =
    "(|(objectClass=organizationalUnit)(objectClass=container)(objectClass=organizationalRole)"
    "(objectClass=group)(objectClass=groupOfNames)(objectClass=groupOfUniqueNames)(objectClass=posixGroup)"
    "(objectClass=inetOrgPerson)(objectClass=posixAccount)"
    "(&(objectClass=organizationalPerson)(!(objectClass=computer))))";
constexpr const char *kRootDseFilter = "(objectClass=*)";

const char *kPersonAttrs[] = {"sAMAccountName", "uid", "displayName", "cn", "mail", "department", nullptr};
const char *kBrowseAttrs[] = {"objectClass", "ou", "cn", "uid", "sAMAccountName", "displayName", "mail", nullptr};
const char *const kUsernameAttrs[] = {"sAMAccountName", "uid"};
const char *const kDisplayAttrs[] = {"displayName", "cn"};
const char *const kContainerClasses[] = {
    "organizationalUnit", "container",  "organizationalRole", "group",  "groupOfNames",
    "groupOfUniqueNames", "posixGroup", "organization",       "domain", "domainDNS",
    "builtinDomain"};

struct dir_pool_slot {
    LDAP *handle;
    char server_uri[256];
    char admin_bind_dn[512];
    int64_t last_used;
    int32_t in_use;
};

dir_pool_slot g_pool[kPoolSlots];
int64_t (*g_pool_clock)() = nullptr;

// Servers that say so in their root DSE are Active Directory domain controllers.
constexpr char kActiveDirectoryCapability[] = "1.2.840.113556.1.4.800";

// The last root DSE answer of a sign-in server, so that a sign-in need not ask again: it holds only
// for the address it was read from, and no longer than a pooled connection may idle.
struct ServerKind {
    std::string uri;
    bool active_directory = false;
    int64_t read_at = 0;
    bool known = false;
};
ServerKind g_server_kind;

int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t pool_now_ms() { return g_pool_clock != nullptr ? g_pool_clock() : system_now_ms(); }

int effective_timeout(int timeout_seconds) { return timeout_seconds > 0 ? timeout_seconds : kDefaultTimeoutSeconds; }

timeval timeout_of(int timeout_seconds) {
    timeval tv{};
    tv.tv_sec = effective_timeout(timeout_seconds);
    return tv;
}

bool is_ldaps(const char *uri) { return strncasecmp(uri, "ldaps://", 8) == 0; }

// "<step>: <reason>" into an optional message buffer.
void set_message(char *message, size_t size, const char *step, const char *reason) {
    if (message != nullptr && size > 0) std::snprintf(message, size, "%s: %s", step, reason);
}

bool is_success(int rc) {
    return rc == LDAP_SUCCESS || rc == LDAP_TIMELIMIT_EXCEEDED || rc == LDAP_SIZELIMIT_EXCEEDED ||
           rc == LDAP_ADMINLIMIT_EXCEEDED;
}

// A name with an empty password: the server would accept it as an unauthenticated bind, which
// proves nothing and grants nothing, so it is refused before anything is sent.
bool is_unauthenticated_bind(const char *dn, const char *password) {
    return dn != nullptr && dn[0] != '\0' && (password == nullptr || password[0] == '\0');
}

bool is_dead(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR; }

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

// The client library runs the TLS handshake of an ldaps:// connection with blocking reads that its
// network timeout does not bound, so a server that accepts and then stays silent would hold the
// caller for ever. The watchdog shuts the socket down once the deadline passes, and the handshake
// then fails like a refused connection.
class HandshakeWatchdog {
public:
    explicit HandshakeWatchdog(int seconds) : thread_([this, seconds] { run(seconds); }) {}
    ~HandshakeWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    HandshakeWatchdog(const HandshakeWatchdog &) = delete;
    HandshakeWatchdog &operator=(const HandshakeWatchdog &) = delete;

    void watch(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
    }

private:
    void run(int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; }) && fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    int fd_ = -1;
    bool done_ = false;
    std::thread thread_; // last: starts once the members above exist
};

// The watchdog of the connect in progress; the library runs one request at a time.
HandshakeWatchdog *g_watchdog = nullptr;

int watch_new_socket(LDAP *, Sockbuf *sb, LDAPURLDesc *, sockaddr *, ldap_conncb *) {
    ber_socket_t fd = -1;
    if (g_watchdog != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd) == 1 && fd >= 0) g_watchdog->watch(fd);
    return 0;
}

void forget_socket(LDAP *, Sockbuf *, ldap_conncb *) {}

ldap_conncb g_watch_callback = {watch_new_socket, forget_socket, nullptr};

// Connects ld, bounded by seconds including an ldaps:// handshake.
int connect_within(LDAP *ld, int seconds, bool tls) {
    if (!tls) return ldap_connect(ld);
    HandshakeWatchdog watchdog(seconds);
    g_watchdog = &watchdog;
    int rc = ldap_connect(ld);
    g_watchdog = nullptr;
    return rc;
}

// Pool --------------------------------------------------------------------------------------------

void slot_clear(dir_pool_slot &slot) { std::memset(&slot, 0, sizeof slot); }

bool slot_matches(const dir_pool_slot &slot, const orvik_auth_ldap_source &source) {
    return slot.handle != nullptr && slot.in_use == 0 && std::strcmp(slot.server_uri, source.server_uri) == 0 &&
           std::strcmp(slot.admin_bind_dn, source.admin_bind_dn) == 0;
}

int dir_open_bound(const orvik_auth_ldap_source &source, LDAP **out) {
    *out = nullptr;
    if (source.admin_bind_dn[0] == '\0') return ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN;
    if (is_unauthenticated_bind(source.admin_bind_dn, source.admin_password)) {
        std::fprintf(stderr, "[orvik_auth] pool: admin bind refused (uri='%s', empty password)\n",
                     auth_ldap_diag_value(source.server_uri).c_str());
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    LDAP *ld = nullptr;
    if (dir_connect(source.server_uri, source.timeout_seconds, &ld, nullptr, 0) != ORVIK_AUTH_OK)
        return ORVIK_AUTH_ERR_LDAP_CONNECT;
    int ldap_rc = 0;
    if (dir_simple_bind(ld, source.admin_bind_dn, source.admin_password, &ldap_rc) != ORVIK_AUTH_OK) {
        std::fprintf(stderr, "[orvik_auth] pool: admin bind refused (uri='%s', rc=%d (%s))\n",
                     auth_ldap_diag_value(source.server_uri).c_str(), ldap_rc, ldap_err2string(ldap_rc));
        dir_close(ld);
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    std::fprintf(stderr, "[orvik_auth] pool: NEW connection established (ld=%p, uri='%s') -- TCP connect + bind done\n",
                 static_cast<void *>(ld), auth_ldap_diag_value(source.server_uri).c_str());
    *out = ld;
    return ORVIK_AUTH_OK;
}

int dir_pool_acquire(const orvik_auth_ldap_source &source, LDAP **out, int *reused) {
    *reused = 0;
    *out = nullptr;
    int64_t now = pool_now_ms();
    for (int i = 0; i < kPoolSlots; ++i) {
        dir_pool_slot &slot = g_pool[i];
        if (!slot_matches(slot, source)) continue;
        long long idle = static_cast<long long>(now - slot.last_used);
        if (idle <= kPoolIdleLimitMs) {
            slot.in_use = 1;
            *out = slot.handle;
            *reused = 1;
            std::fprintf(stderr, "[orvik_auth] pool: REUSE slot %d (ld=%p, uri='%s', idle %lldms) -- no new TCP/bind\n",
                         i, static_cast<void *>(slot.handle), auth_ldap_diag_value(slot.server_uri).c_str(), idle);
            return ORVIK_AUTH_OK;
        }
        std::fprintf(stderr, "[orvik_auth] pool: slot %d EXPIRED (idle %lldms > TTL), closing and reconnecting\n", i,
                     idle);
        dir_close(slot.handle);
        slot_clear(slot);
    }
    std::fprintf(stderr, "[orvik_auth] pool: MISS (uri='%s') -- creating NEW connection\n",
                 auth_ldap_diag_value(source.server_uri).c_str());
    return dir_open_bound(source, out);
}

void dir_pool_release(const orvik_auth_ldap_source &source, LDAP *ld) {
    if (ld == nullptr) return;
    int64_t now = pool_now_ms();
    for (int i = 0; i < kPoolSlots; ++i) {
        if (g_pool[i].handle != ld) continue;
        g_pool[i].last_used = now;
        g_pool[i].in_use = 0;
        std::fprintf(stderr, "[orvik_auth] pool: RELEASE slot %d (ld=%p) back to idle, kept for reuse\n", i,
                     static_cast<void *>(ld));
        return;
    }
    for (int i = 0; i < kPoolSlots; ++i) {
        dir_pool_slot &slot = g_pool[i];
        if (slot.handle != nullptr) continue;
        slot.handle = ld;
        auth_text_set(slot.server_uri, source.server_uri);
        auth_text_set(slot.admin_bind_dn, source.admin_bind_dn);
        slot.last_used = now;
        slot.in_use = 0;
        std::fprintf(stderr, "[orvik_auth] pool: CACHE new conn (ld=%p) into slot %d for future reuse\n",
                     static_cast<void *>(ld), i);
        return;
    }
    std::fprintf(stderr, "[orvik_auth] pool: FULL (all %d slots busy), closing conn (ld=%p) without caching\n",
                 kPoolSlots, static_cast<void *>(ld));
    dir_close(ld);
}

void dir_pool_discard(LDAP *ld) {
    if (ld == nullptr) return;
    for (int i = 0; i < kPoolSlots; ++i) {
        if (g_pool[i].handle != ld) continue;
        std::fprintf(stderr, "[orvik_auth] pool: DISCARD slot %d (ld=%p, dead conn)\n", i, static_cast<void *>(ld));
        dir_close(ld);
        slot_clear(g_pool[i]);
        return;
    }
    std::fprintf(stderr, "[orvik_auth] pool: DISCARD fresh conn (ld=%p, not pooled)\n", static_cast<void *>(ld));
    dir_close(ld);
}

// What a request found out about its connection.
enum class ConnState {
    Healthy,  // goes back to the pool
    Dead,     // the server is gone: discarded, and a reused connection is replaced once
    TimedOut, // no answer within the timeout: discarded, not retried, so the caller waits one timeout
};

// The frame of every pooled request: acquire, run, then release or discard. A connection is either
// released or discarded, never both, so a closed handle never re-enters the pool. op(ld, &state)
// answers the request's result; a failed acquire answers its own code.
template <typename Op>
int with_pooled_connection(const orvik_auth_ldap_source &source, bool *reused_out, Op &&op) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        LDAP *ld = nullptr;
        int reused = 0;
        int rc = dir_pool_acquire(source, &ld, &reused);
        *reused_out = reused != 0;
        if (rc != ORVIK_AUTH_OK) return rc;
        ConnState state = ConnState::Healthy;
        rc = op(ld, &state);
        if (state == ConnState::Healthy) {
            dir_pool_release(source, ld);
            return rc;
        }
        dir_pool_discard(ld);
        if (state != ConnState::Dead || reused == 0) break;
    }
    return ORVIK_AUTH_ERR_LDAP_SEARCH;
}

// How a search call ended for the connection.
ConnState state_after(int rc) {
    if (is_dead(rc)) return ConnState::Dead;
    if (rc == LDAP_TIMEOUT) return ConnState::TimedOut;
    return ConnState::Healthy;
}

// One timed search; *ldap_ms gets the time spent in the call.
int timed_search(LDAP *ld, const char *base, int scope, const char *filter, const char **attrs, int timeout_seconds,
                 int size_limit, LDAPMessage **res, int64_t *ldap_ms) {
    timeval tv = timeout_of(timeout_seconds);
    int64_t start = system_now_ms();
    *res = nullptr;
    int rc = ldap_search_ext_s(ld, base, scope, filter, const_cast<char **>(attrs), 0, nullptr, nullptr, &tv,
                               size_limit, res);
    *ldap_ms = system_now_ms() - start;
    return rc;
}

} // namespace

int dir_paged_search(LDAP *ld, const char *base, int scope, const char *filter, const char **attrs,
                     int timeout_seconds, int page_size, int64_t *ldap_ms,
                     const std::function<bool(LDAPMessage *)> &take, LDAPControl *also) {
    berval cookie{0, nullptr};
    int lrc = LDAP_SUCCESS;
    bool wanted = true;
    for (;;) {
        LDAPControl *page = nullptr;
        // A request for no entries with the cookie tells the server to give the search up.
        lrc = ldap_create_page_control(ld, wanted ? page_size : 0, &cookie, 0, &page);
        if (lrc != LDAP_SUCCESS) break;
        LDAPControl *controls[] = {page, also, nullptr};
        timeval tv = timeout_of(timeout_seconds);
        LDAPMessage *res = nullptr;
        int64_t start = system_now_ms();
        lrc = ldap_search_ext_s(ld, base, scope, filter, const_cast<char **>(attrs), 0, controls, nullptr, &tv,
                                LDAP_NO_LIMIT, &res);
        *ldap_ms += system_now_ms() - start;
        ldap_control_free(page);
        const bool abandoning = !wanted;
        LDAPMessage *first = res != nullptr ? ldap_first_entry(ld, res) : nullptr;
        for (LDAPMessage *e = first; e != nullptr && wanted; e = ldap_next_entry(ld, e))
            wanted = take(e);
        LDAPControl **returned = nullptr;
        if (res != nullptr) ldap_parse_result(ld, res, nullptr, nullptr, nullptr, nullptr, &returned, 0);
        ber_memfree(cookie.bv_val);
        cookie = berval{0, nullptr};
        LDAPControl *answer = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
        ber_int_t estimate = 0;
        if (answer != nullptr) ldap_parse_pageresponse_control(ld, answer, &estimate, &cookie);
        ldap_controls_free(returned);
        ldap_msgfree(res);
        if (abandoning || lrc != LDAP_SUCCESS || cookie.bv_len == 0) break;
    }
    ber_memfree(cookie.bv_val);
    // A search this side stopped ended well, whatever the server said to giving it up.
    return wanted ? lrc : (is_dead(lrc) || lrc == LDAP_TIMEOUT ? lrc : LDAP_SUCCESS);
}

namespace {

// Reading one person ------------------------------------------------------------------------------

int get_user_info_impl(const orvik_auth_ldap_source *source, const char *key, bool by_dn, orvik_auth_ldap_entry *out) {
    DirSigpipeGuard guard;
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (source == nullptr || out == nullptr || key == nullptr || key[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;

    char filter[kFilterSize];
    const char *base = key;
    int scope = LDAP_SCOPE_BASE;
    if (by_dn) {
        std::snprintf(filter, sizeof filter, "%s", kPersonFilter);
    } else {
        char escaped[kNameEscapedSize];
        if (auth_ldap_escape_filter_value(key, escaped, sizeof escaped) != ORVIK_AUTH_OK ||
            !build_filter(filter, kPersonByNameFilter, escaped, escaped))
            return ORVIK_AUTH_ERR_INVALID_ARG;
        base = source->base_dn;
        scope = LDAP_SCOPE_SUBTREE;
    }
    const std::string diag_base = auth_ldap_diag_value(base);
    const std::string diag_filter = auth_ldap_diag_value(filter, kDiagFilterLimit);

    int64_t start = system_now_ms();
    int64_t ldap_ms = 0;
    bool reused = false;
    int rc = with_pooled_connection(*source, &reused, [&](LDAP *ld, ConnState *state) {
        std::fprintf(
            stderr, "[orvik_auth] get_user_info: >>> LDAP REQUEST sent  t=%lldms scope=%s base='%s' filter='%s'\n",
            static_cast<long long>(system_now_ms()), scope_name(scope), diag_base.c_str(), diag_filter.c_str());
        LDAPMessage *res = nullptr;
        int lrc = timed_search(ld, base, scope, filter, kPersonAttrs, source->timeout_seconds, 1, &res, &ldap_ms);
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
                read_attr(ld, entry, "department", out->department);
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
    const char *escaped_keyword; // empty: no keyword
    ResultArray<orvik_auth_ldap_entry> found;
    std::unordered_set<std::string> seen_dns; // folded, as DNs compare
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
    read_attr(ld, e, "department", entry.department);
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
    char filter[kFilterSize];
    bool built = run.escaped_keyword[0] != '\0'
                     ? build_filter(filter, kSearchKeywordFilter, configured_filter, run.escaped_keyword,
                                    run.escaped_keyword, run.escaped_keyword, run.escaped_keyword, run.escaped_keyword)
                     : build_filter(filter, kSearchAllFilter, configured_filter);
    if (!built) return ORVIK_AUTH_ERR_INVALID_ARG;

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

} // namespace

// Entries -----------------------------------------------------------------------------------------

bool dir_read_attr(LDAP *ld, LDAPMessage *entry, const char *attr, char *field, size_t size) {
    berval **values = ldap_get_values_len(ld, entry, attr);
    bool found = false;
    if (values != nullptr && values[0] != nullptr && values[0]->bv_len > 0) {
        auth_text_copy_n(field, size, values[0]->bv_val, values[0]->bv_len);
        found = true;
    }
    ldap_value_free_len(values);
    return found;
}

int dir_read_dn(LDAP *ld, LDAPMessage *entry, char *field, size_t size) {
    if (size > 0) field[0] = '\0';
    char *dn = ldap_get_dn(ld, entry);
    if (dn == nullptr) return ORVIK_AUTH_ERR_NOT_FOUND;
    const bool fits = std::strlen(dn) < size;
    if (fits) auth_text_copy(field, size, dn);
    ldap_memfree(dn);
    return fits ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_INVALID_ARG;
}

// Connections -------------------------------------------------------------------------------------

int dir_connect(const char *server_uri, int timeout_seconds, LDAP **out, char *message, size_t size) {
    DirSigpipeGuard guard;
    *out = nullptr;
    // libldap would read an empty URI as the system's default server, which is not the source's.
    if (server_uri == nullptr || server_uri[0] == '\0') {
        set_message(message, size, "initialize", ldap_err2string(LDAP_PARAM_ERROR));
        return ORVIK_AUTH_ERR_LDAP_CONNECT;
    }
    LDAP *ld = nullptr;
    int rc = ldap_initialize(&ld, server_uri);
    if (rc != LDAP_SUCCESS || ld == nullptr) {
        set_message(message, size, "initialize", ldap_err2string(rc != LDAP_SUCCESS ? rc : LDAP_NO_MEMORY));
        return ORVIK_AUTH_ERR_LDAP_CONNECT;
    }
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    rc = ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    std::fprintf(stderr, "[orvik_auth] LDAP_OPT_REFERRALS set to 0 (disable), rc=%d\n", rc);
    // The connect, the TLS handshake and every synchronous call wait at most this long, so a server
    // that accepts and then stays silent holds the caller for one timeout, not for ever.
    timeval tv = timeout_of(timeout_seconds);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
    const bool tls = is_ldaps(server_uri);
    if (tls) {
        ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &g_watch_callback);
        int require = LDAP_OPT_X_TLS_DEMAND;
        rc = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
        const char *ca_file = auth_install_ldap_ca_file();
        if (rc == LDAP_OPT_SUCCESS && ca_file[0] != '\0') rc = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca_file);
        // The options above take effect for this handle only once it has a context of its own.
        int is_server = 0;
        if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server);
        if (rc != LDAP_OPT_SUCCESS) {
            set_message(message, size, "connect", "TLS settings not accepted");
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            return ORVIK_AUTH_ERR_LDAP_CONNECT;
        }
    }
    rc = connect_within(ld, effective_timeout(timeout_seconds), tls);
    if (rc != LDAP_SUCCESS) {
        set_message(message, size, "connect", ldap_err2string(rc));
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return ORVIK_AUTH_ERR_LDAP_CONNECT;
    }
    *out = ld;
    return ORVIK_AUTH_OK;
}

int dir_simple_bind(LDAP *ld, const char *dn, const char *password, int *ldap_rc) {
    DirSigpipeGuard guard;
    int rc = LDAP_INAPPROPRIATE_AUTH;
    if (!is_unauthenticated_bind(dn, password)) {
        if (password == nullptr) password = "";
        berval cred{std::strlen(password), const_cast<char *>(password)};
        rc = ldap_sasl_bind_s(ld, dn != nullptr ? dn : "", LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    }
    if (ldap_rc != nullptr) *ldap_rc = rc;
    return rc == LDAP_SUCCESS ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_LDAP_BIND;
}

void dir_close(LDAP *ld) {
    if (ld == nullptr) return;
    DirSigpipeGuard guard;  // the unbind request may meet a closed socket
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

#ifndef _WIN32
namespace {

sigset_t sigpipe_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

DirSigpipeGuard::DirSigpipeGuard() {
    sigset_t pipe = sigpipe_set();
    sigemptyset(&old_mask_);
    // One that was already waiting is not ours to consume.
    was_pending_ = sigpipe_pending();
    pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_);
}

DirSigpipeGuard::~DirSigpipeGuard() {
    if (!was_pending_ && sigpipe_pending()) {
        sigset_t pipe = sigpipe_set();
        timespec zero{0, 0};
        sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}
#else
DirSigpipeGuard::DirSigpipeGuard() {}
DirSigpipeGuard::~DirSigpipeGuard() {}
#endif

std::string auth_ldap_diag_value(const char *value, size_t limit) {
    std::string out;
    if (value == nullptr) return out;
    size_t len = strnlen(value, limit);
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return out;
}

void dir_pool_set_clock(int64_t (*now_ms)()) { g_pool_clock = now_ms; }

bool dir_is_active_directory(LDAP *ld, const char *server_uri) {
    const int64_t now = pool_now_ms();
    if (g_server_kind.known && g_server_kind.uri == server_uri && now - g_server_kind.read_at <= kPoolIdleLimitMs &&
        now >= g_server_kind.read_at) {
        return g_server_kind.active_directory;
    }
    const char *attrs[] = {"supportedCapabilities", nullptr};
    LDAPMessage *res = nullptr;
    int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, kRootDseFilter, const_cast<char **>(attrs), 0, nullptr,
                               nullptr, nullptr, 1, &res);
    LDAPMessage *entry = rc == LDAP_SUCCESS && res != nullptr ? ldap_first_entry(ld, res) : nullptr;
    bool active_directory = false;
    berval **values = entry != nullptr ? ldap_get_values_len(ld, entry, "supportedCapabilities") : nullptr;
    for (int i = 0; values != nullptr && values[i] != nullptr; ++i) {
        if (std::string(values[i]->bv_val, values[i]->bv_len) == kActiveDirectoryCapability) active_directory = true;
    }
    ldap_value_free_len(values);
    ldap_msgfree(res);
    // A read that failed says nothing about the server; the next sign-in asks again.
    if (entry != nullptr) g_server_kind = ServerKind{server_uri, active_directory, now, true};
    return active_directory;
}

// Requests ----------------------------------------------------------------------------------------

int auth_ldap_escape_filter_value(const char *value, char *out, size_t size) {
    if (out == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    out[0] = '\0';
    if (value == nullptr) return ORVIK_AUTH_OK;
    size_t n = 0;
    for (const char *p = value; *p != '\0'; ++p) {
        const char *esc = nullptr;
        switch (*p) {
        case '(': esc = "\\28"; break;
        case ')': esc = "\\29"; break;
        case '*': esc = "\\2a"; break;
        case '\\': esc = "\\5c"; break;
        default: break;
        }
        size_t need = esc != nullptr ? 3 : 1;
        if (n + need + 1 > size) {
            out[0] = '\0';
            return ORVIK_AUTH_ERR_INVALID_ARG;
        }
        if (esc != nullptr)
            std::memcpy(out + n, esc, 3);
        else
            out[n] = *p;
        n += need;
    }
    out[n] = '\0';
    return ORVIK_AUTH_OK;
}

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
        SearchRun run{source, escaped, {}, {}, 0};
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
        int lrc = dir_paged_search(ld, base, LDAP_SCOPE_ONELEVEL, kBrowseFilter, kBrowseAttrs, source->timeout_seconds,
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

int auth_ldap_dir_test(const char *server_uri, const char *bind_dn, const char *password, int timeout_seconds,
                       char *message, size_t size) {
    DirSigpipeGuard guard;
    if (message != nullptr && size > 0) std::memset(message, 0, size);
    if (server_uri == nullptr || server_uri[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    if (is_unauthenticated_bind(bind_dn, password)) {
        set_message(message, size, "bind", "empty password");
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    LDAP *ld = nullptr;
    if (dir_connect(server_uri, timeout_seconds, &ld, message, size) != ORVIK_AUTH_OK)
        return ORVIK_AUTH_ERR_LDAP_CONNECT;
    int ldap_rc = 0;
    if (dir_simple_bind(ld, bind_dn, password, &ldap_rc) != ORVIK_AUTH_OK) {
        set_message(message, size, "bind", ldap_err2string(ldap_rc));
        dir_close(ld);
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    LDAPMessage *res = nullptr;
    int64_t ms = 0;
    int rc = timed_search(ld, "", LDAP_SCOPE_BASE, kRootDseFilter, nullptr, timeout_seconds, 1, &res, &ms);
    ldap_msgfree(res);
    dir_close(ld);
    if (is_success(rc)) return ORVIK_AUTH_OK;
    set_message(message, size, "rootDSE", ldap_err2string(rc));
    return ORVIK_AUTH_ERR_LDAP_SEARCH;
}

void auth_ldap_dir_pool_shutdown() {
    DirSigpipeGuard guard;
    g_server_kind = ServerKind{};
    for (dir_pool_slot &slot : g_pool) {
        dir_close(slot.handle);
        slot_clear(slot);
    }
}
