// auth_ldap_pool — the pool of bound administrator connections that the administration reads share:
// four slots, a connection reused while it has been idle for at most five minutes, a dead one
// replaced once, one that timed out dropped. What a sign-in server's root DSE said of its kind is
// kept as long, by the same clock, and forgotten with the pool. Prints its own diagnostic lines
// ("[orvik_auth] pool: ..."), never a password; every failure is also a result code.
#ifndef AUTH_LDAP_POOL_H
#define AUTH_LDAP_POOL_H

#include "orvik_auth.h"

#include <cstdint>

struct ldap;  // libldap's LDAP handle

// The three steps that with_pooled_connection below takes; a request calls that frame, not these.
// acquire: a bound connection for source, a pooled one of its server and administrator that idled
// within the limit (*reused 1; an expired one is closed on the way) or else a new one (*reused 0);
// 0, or the code of the missing administrator DN, the connect or the bind.
int dir_pool_acquire(const orvik_auth_ldap_source &source, struct ldap **out, int *reused);
// release: a healthy connection back into its slot, or into a free one; closed when all are taken.
void dir_pool_release(const orvik_auth_ldap_source &source, struct ldap *ld);
// discard: closes a connection that must not be used again, freeing its slot; null is ignored.
void dir_pool_discard(struct ldap *ld);

// What a request found out about its connection.
enum class ConnState {
    Healthy,   // goes back to the pool
    Dead,      // the server is gone: discarded, and a reused connection is replaced once
    TimedOut,  // no answer within the timeout: discarded, not retried, so the caller waits one timeout
};

// How a search call ended for the connection.
ConnState state_after(int rc);

// The frame of every pooled request: acquire, run, then release or discard. A connection is either
// released or discarded, never both, so a closed handle never re-enters the pool. op(ld, &state)
// answers the request's result; a failed acquire answers its own code.
template <typename Op>
int with_pooled_connection(const orvik_auth_ldap_source &source, bool *reused_out, Op &&op) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct ldap *ld = nullptr;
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

// Whether the server at server_uri, reached through the bound connection ld, is an Active Directory
// domain controller, as its root DSE says. The answer is kept for that address while a pooled
// connection may idle; a read that fails answers false and is not kept.
bool dir_is_active_directory(struct ldap *ld, const char *server_uri);

// Closes every pooled connection and forgets the server kind and what was read of schemas.
void auth_ldap_dir_pool_shutdown();

// The clock of the pool's idle limit (and of the server kind's), in milliseconds since 1970; null
// restores the system clock. For tests.
void dir_pool_set_clock(int64_t (*now_ms)());

#endif
