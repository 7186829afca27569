// auth_ldap_conn — one connection to a directory server, on libldap: the connect (protocol 3, the
// TLS certificate verified, every wait bounded), the simple bind, timed and paged searches, the
// readers of an entry's values and DN, and the SIGPIPE guard that every call reaching a server runs
// under. Holds no connection: what it opens, its caller closes. Prints one diagnostic line per
// connect ("[orvik_auth] ..."), never a password; every failure is also a result code.
#ifndef AUTH_LDAP_CONN_H
#define AUTH_LDAP_CONN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#ifndef _WIN32
#  include <signal.h>
#endif

struct ldap;         // libldap's LDAP handle
struct ldapmsg;      // libldap's LDAPMessage
struct ldapcontrol;  // libldap's LDAPControl

// The filter of a base search for the root DSE.
constexpr const char *kRootDseFilter = "(objectClass=*)";

// Opens a connection to server_uri without binding: protocol 3, referrals never followed, the
// connect and every synchronous call bounded by timeout_seconds (10 when not positive). An ldaps://
// server, and with use_tls a plain ldap:// one after StartTLS, must present a certificate that
// verifies against the installation's CA file (or the system trust store). -33 with "initialize: ..."
// or "connect: ..." in message (optional), or -37 with "starttls: ..." when StartTLS fails: the
// connection is then closed before anything else, a bind above all, is sent.
int dir_connect(const char *server_uri, int use_tls, int timeout_seconds, struct ldap **out, char *message,
                size_t size);

// Simple bind with dn and password. A non-empty dn with an empty password is refused here (an
// unauthenticated bind would pass for a good one): -34, *ldap_rc LDAP_INAPPROPRIATE_AUTH. Otherwise
// 0 or -34 with the server's code in *ldap_rc (optional).
int dir_simple_bind(struct ldap *ld, const char *dn, const char *password, int *ldap_rc);

// Searches in pages of page_size (RFC 2696, not critical: a server without it answers whole), so
// that a server's size limit on one answer never cuts a listing. take(entry) gets every entry and
// answers false once it wants no more; the rest of the search is then given up. Answers the
// server's last result code (LDAP_SIZELIMIT_EXCEEDED when it cut the listing all the same); each
// page waits at most timeout_seconds, and *ldap_ms grows by the time spent waiting. also (optional)
// goes with every page request.
int dir_paged_search(struct ldap *ld, const char *base, int scope, const char *filter, const char **attrs,
                     int timeout_seconds, int page_size, int64_t *ldap_ms,
                     const std::function<bool(struct ldapmsg *)> &take, struct ldapcontrol *also = nullptr);

// One search in one answer of at most size_limit entries, waiting at most timeout_seconds (10 when
// not positive); *res gets the answer (the caller frees it), *ldap_ms the time spent in the call.
int timed_search(struct ldap *ld, const char *base, int scope, const char *filter, const char **attrs,
                 int timeout_seconds, int size_limit, struct ldapmsg **res, int64_t *ldap_ms);

// Unbinds and frees a connection; null is ignored.
void dir_close(struct ldap *ld);

// The first value of attr, by its byte length, into field of size bytes (cut at a character
// boundary); false when the entry has none or only an empty one.
bool dir_read_attr(struct ldap *ld, struct ldapmsg *entry, const char *attr, char *field, size_t size);

// The entry's DN whole into field of size bytes: 0, -7 when the client library yields none, -3 when
// it does not fit (the field is then empty: a cut DN would name another entry).
int dir_read_dn(struct ldap *ld, struct ldapmsg *entry, char *field, size_t size);

// Whether a root DSE entry names, among its supportedCapabilities, the one by which Active Directory
// domain controllers make themselves known; false for a null entry.
bool dir_root_dse_names_active_directory(struct ldap *ld, struct ldapmsg *root_dse);

// A name with an empty password: the server would accept it as an unauthenticated bind, which
// proves nothing and grants nothing, so it is refused before anything is sent.
bool is_unauthenticated_bind(const char *dn, const char *password);

// Whether a call's code says the server is gone (down, or the connect failed).
bool is_dead(int rc);

// "<step>: <reason>" into an optional message buffer.
void set_message(char *message, size_t size, const char *step, const char *reason);

// The system clock in milliseconds since 1970.
int64_t system_now_ms();

// Escapes value for an LDAP filter: "(", ")", "*" and "\" become \28, \29, \2a and \5c. A null value
// gives the empty text. -3 for a null or empty buffer, or when the escaped text and its NUL exceed size.
int auth_ldap_escape_filter_value(const char *value, char *out, size_t size);

// A value as it may appear in a diagnostic line: every byte outside printable ASCII becomes "?", so a
// value can never start a line of its own, and the text is cut at limit bytes.
std::string auth_ldap_diag_value(const char *value, size_t limit = 511);

// libldap writes to its sockets with write(2), so a server that has dropped the connection raises
// SIGPIPE, whose default action ends the process. While a guard lives, SIGPIPE is blocked on the
// calling thread and one raised meanwhile is consumed, so the dead server shows as an error code.
// Every function of the directory modules that reaches a server runs under one; guards nest.
class DirSigpipeGuard {
public:
    DirSigpipeGuard();
    ~DirSigpipeGuard();
    DirSigpipeGuard(const DirSigpipeGuard &) = delete;
    DirSigpipeGuard &operator=(const DirSigpipeGuard &) = delete;

private:
#ifndef _WIN32
    sigset_t old_mask_;
    bool was_pending_ = false;
#endif
};

#endif
