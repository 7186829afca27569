// auth_ldap_conn — one directory connection and the requests on it. Keeps no connection between
// calls, only the watchdog of the connect in progress; never follows a referral and never sends an
// unauthenticated bind for a name. Runs on the library's one calling thread.
#include "auth_ldap_conn.h"

#include "auth_install.h"
#include "auth_text.h"
#include "orvik_auth.h"

#include <ldap.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kDefaultTimeoutSeconds = 10;

int effective_timeout(int timeout_seconds) { return timeout_seconds > 0 ? timeout_seconds : kDefaultTimeoutSeconds; }

timeval timeout_of(int timeout_seconds) {
    timeval tv{};
    tv.tv_sec = effective_timeout(timeout_seconds);
    return tv;
}

bool is_ldaps(const char *uri) { return strncasecmp(uri, "ldaps://", 8) == 0; }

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
    std::thread thread_;  // last: starts once the members above exist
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

// Connects ld and, with start_tls, sends StartTLS on the plain connection, bounded by seconds including
// any TLS handshake. 0, or ORVIK_AUTH_ERR_LDAP_CONNECT / ORVIK_AUTH_ERR_LDAP_TLS with *ldap_rc set.
int connect_within(LDAP *ld, int seconds, bool tls, bool start_tls, int *ldap_rc) {
    if (!tls && !start_tls) {
        *ldap_rc = ldap_connect(ld);
        return *ldap_rc == LDAP_SUCCESS ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_LDAP_CONNECT;
    }
    HandshakeWatchdog watchdog(seconds);
    g_watchdog = &watchdog;
    *ldap_rc = ldap_connect(ld);
    int rc = *ldap_rc == LDAP_SUCCESS ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_LDAP_CONNECT;
    if (rc == ORVIK_AUTH_OK && start_tls) {
        *ldap_rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (*ldap_rc != LDAP_SUCCESS) rc = ORVIK_AUTH_ERR_LDAP_TLS;
    }
    g_watchdog = nullptr;
    return rc;
}

// The certificate rules of every TLS connection: the server's certificate must verify against the
// installation's CA file, or the system trust store when none is named.
int require_verified_certificate(LDAP *ld) {
    int require = LDAP_OPT_X_TLS_DEMAND;
    int rc = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
    const char *ca_file = auth_install_ldap_ca_file();
    if (rc == LDAP_OPT_SUCCESS && ca_file[0] != '\0') rc = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca_file);
    // The options above take effect for this handle only once it has a context of its own.
    int is_server = 0;
    if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server);
    return rc;
}

}  // namespace

int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "<step>: <reason>" into an optional message buffer.
void set_message(char *message, size_t size, const char *step, const char *reason) {
    if (message != nullptr && size > 0) std::snprintf(message, size, "%s: %s", step, reason);
}

// A name with an empty password: the server would accept it as an unauthenticated bind, which
// proves nothing and grants nothing, so it is refused before anything is sent.
bool is_unauthenticated_bind(const char *dn, const char *password) {
    return dn != nullptr && dn[0] != '\0' && (password == nullptr || password[0] == '\0');
}

bool is_dead(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR; }

// Searches ----------------------------------------------------------------------------------------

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

int dir_paged_search(LDAP *ld, const char *base, int scope, const char *filter, const char **attrs, int timeout_seconds,
                     int page_size, int64_t *ldap_ms, const std::function<bool(LDAPMessage *)> &take,
                     LDAPControl *also) {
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
        for (LDAPMessage *e = first; e != nullptr && wanted; e = ldap_next_entry(ld, e)) wanted = take(e);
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

bool dir_root_dse_names_active_directory(LDAP *ld, LDAPMessage *root_dse) {
    static constexpr char kActiveDirectoryCapability[] = "1.2.840.113556.1.4.800";
    berval **values = root_dse != nullptr ? ldap_get_values_len(ld, root_dse, "supportedCapabilities") : nullptr;
    bool named = false;
    for (int i = 0; values != nullptr && values[i] != nullptr && !named; ++i)
        named = values[i]->bv_len == sizeof kActiveDirectoryCapability - 1 &&
                std::memcmp(values[i]->bv_val, kActiveDirectoryCapability, values[i]->bv_len) == 0;
    ldap_value_free_len(values);
    return named;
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

int dir_connect(const char *server_uri, int use_tls, int timeout_seconds, LDAP **out, char *message, size_t size) {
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
    // A plain address of a source that requires TLS gets it by StartTLS before anything else is sent.
    const bool start_tls = !tls && use_tls != 0;
    if (tls || start_tls) {
        ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &g_watch_callback);
        if (require_verified_certificate(ld) != LDAP_OPT_SUCCESS) {
            set_message(message, size, start_tls ? "starttls" : "connect", "TLS settings not accepted");
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            return start_tls ? ORVIK_AUTH_ERR_LDAP_TLS : ORVIK_AUTH_ERR_LDAP_CONNECT;
        }
    }
    int ldap_rc = LDAP_SUCCESS;
    rc = connect_within(ld, effective_timeout(timeout_seconds), tls, start_tls, &ldap_rc);
    if (rc != ORVIK_AUTH_OK) {
        set_message(message, size, rc == ORVIK_AUTH_ERR_LDAP_TLS ? "starttls" : "connect", ldap_err2string(ldap_rc));
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return rc;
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

// Filters -----------------------------------------------------------------------------------------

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
