// auth_ldap_pool — owns the four slots of the pool and the server kind last read. Opens and binds
// through the connection module, and sends no request of its own but the root DSE read of the server
// kind. Runs on the library's one calling thread.
#include "auth_ldap_pool.h"

#include "auth_ldap_conn.h"
#include "auth_ldap_schema.h"
#include "auth_text.h"

#include <ldap.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The number of connections kept; once all four slots hold a handle, a release closes its
// connection instead of caching it.
constexpr int kPoolSlots = 4;
// Five minutes. A slot idle exactly 300000 ms is still reused (the test is <=), one idle 300001 ms
// is closed; the server kind uses the same limit.
constexpr int64_t kPoolIdleLimitMs = 300000;

// A slot is free when handle is null. in_use is 1 while a request holds the connection, so acquire
// skips it, and release finds the slot again by handle alone.
struct dir_pool_slot {
    LDAP *handle;
    char server_uri[256];
    char admin_bind_dn[512];
    int32_t use_tls;  // a plain connection never serves a source that requires TLS
    int64_t last_used;
    int32_t in_use;
};

// Static storage starts zeroed, so every slot starts free.
dir_pool_slot g_pool[kPoolSlots];
int64_t (*g_pool_clock)() = nullptr;

// The last root DSE answer of a sign-in server, so that a sign-in need not ask again: it holds only
// for the address it was read from, and no longer than a pooled connection may idle.
struct ServerKind {
    std::string uri;
    bool active_directory = false;
    int64_t read_at = 0;
    // Stays false until a root DSE read returned an entry; shutdown resets it.
    bool known = false;
};
ServerKind g_server_kind;

int64_t pool_now_ms() { return g_pool_clock != nullptr ? g_pool_clock() : system_now_ms(); }

// Zeroing drops the handle without closing it, so every caller closes the handle first.
void slot_clear(dir_pool_slot &slot) { std::memset(&slot, 0, sizeof slot); }

// use_tls is compared after folding it to 0 or 1, so a source with use_tls 5 matches a slot
// holding 1. A slot in use never matches.
bool slot_matches(const dir_pool_slot &slot, const orvik_auth_ldap_source &source) {
    return slot.handle != nullptr && slot.in_use == 0 && std::strcmp(slot.server_uri, source.server_uri) == 0 &&
           std::strcmp(slot.admin_bind_dn, source.admin_bind_dn) == 0 && slot.use_tls == (source.use_tls != 0 ? 1 : 0);
}

// Refuses before any network traffic when the administrator DN is empty or the bind would be
// unauthenticated. On a failed bind the connection is closed and *out stays null. The new
// connection is not pooled until its release.
int dir_open_bound(const orvik_auth_ldap_source &source, LDAP **out) {
    *out = nullptr;
    if (source.admin_bind_dn[0] == '\0') return ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN;
    if (is_unauthenticated_bind(source.admin_bind_dn, source.admin_password)) {
        std::fprintf(stderr, "[orvik_auth] pool: admin bind refused (uri='%s', empty password)\n",
                     auth_ldap_diag_value(source.server_uri).c_str());
        return ORVIK_AUTH_ERR_LDAP_BIND;
    }
    LDAP *ld = nullptr;
    const int rc = dir_connect(source.server_uri, source.use_tls, source.timeout_seconds, &ld, nullptr, 0);
    if (rc != ORVIK_AUTH_OK) {
        if (rc == ORVIK_AUTH_ERR_LDAP_TLS)
            std::fprintf(stderr, "[orvik_auth] pool: StartTLS refused, no bind sent (uri='%s')\n",
                         auth_ldap_diag_value(source.server_uri).c_str());
        return rc;
    }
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

}  // namespace

// Checks every slot in turn. A matching slot that has idled too long is closed and cleared, and
// the scan goes on. The first match within the limit is marked in use and handed out, so at most
// one expired slot per source is left. Example: last_used 1000 and now 301000 give idle 300000,
// and the slot is reused.
int dir_pool_acquire(const orvik_auth_ldap_source &source, LDAP **out, int *reused) {
    *reused = 0;
    *out = nullptr;
    int64_t now = pool_now_ms();
    for (int i = 0; i < kPoolSlots; ++i) {
        dir_pool_slot &slot = g_pool[i];
        if (!slot_matches(slot, source)) continue;
        // A clock set back makes idle negative, which still passes the limit.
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

// A reused connection is found by its handle, stamped with now and marked idle. A new one takes
// the first slot whose handle is null; idle connections of other servers are never evicted to make
// room.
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
        slot.use_tls = source.use_tls != 0 ? 1 : 0;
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

// A pooled handle also frees its slot. Any other handle is only closed.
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

// How a search call ended for the connection.
ConnState state_after(int rc) {
    if (is_dead(rc)) return ConnState::Dead;
    if (rc == LDAP_TIMEOUT) return ConnState::TimedOut;
    return ConnState::Healthy;
}

void dir_pool_set_clock(int64_t (*now_ms)()) { g_pool_clock = now_ms; }

// The kept answer holds only for the same URI within the idle limit. It also needs now not before
// read_at, so after a clock set back (read_at 1000, now 500) the root DSE is read again.
bool dir_is_active_directory(LDAP *ld, const char *server_uri) {
    const int64_t now = pool_now_ms();
    if (g_server_kind.known && g_server_kind.uri == server_uri && now - g_server_kind.read_at <= kPoolIdleLimitMs &&
        now >= g_server_kind.read_at) {
        return g_server_kind.active_directory;
    }
    const char *attrs[] = {"supportedCapabilities", nullptr};
    LDAPMessage *res = nullptr;
    // Base scope on the empty DN reads the root DSE. The size limit is 1, and no time limit is
    // passed.
    int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, kRootDseFilter, const_cast<char **>(attrs), 0, nullptr, nullptr,
                               nullptr, 1, &res);
    LDAPMessage *entry = rc == LDAP_SUCCESS && res != nullptr ? ldap_first_entry(ld, res) : nullptr;
    const bool active_directory = dir_root_dse_names_active_directory(ld, entry);
    ldap_msgfree(res);
    // A read that failed says nothing about the server; the next sign-in asks again.
    if (entry != nullptr) g_server_kind = ServerKind{server_uri, active_directory, now, true};
    return active_directory;
}

// Closes every slot's handle and clears it, including slots marked in use. It also forgets the
// server kind and the schema answers, so the next request reads both again.
void auth_ldap_dir_pool_shutdown() {
    DirSigpipeGuard guard;
    g_server_kind = ServerKind{};
    dir_schema_forget();
    for (dir_pool_slot &slot : g_pool) {
        dir_close(slot.handle);
        slot_clear(slot);
    }
}
