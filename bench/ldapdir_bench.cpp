// Directory requests against the private test server: a person lookup on a pooled connection beside
// one that connects and binds anew, and browsing and searching an OU with 5 000 children, each
// printed beside the same work done with raw libldap calls in the same run.
#include "auth_db.h"
#include "auth_ldap_dir.h"
#include "auth_ldap_pool.h"
#include "orvik_auth.h"

#include "SlapdFixture.h"

#include <ldap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using halvo::testing::SlapdFixture;

// The same count sets the fixture's bulk persons, a server size limit of twice that (10 000), and
// the result cap of the keyword search, so neither side is cut short at 5 000.
constexpr int kChildren = 5000;
// The base of both the browse and the keyword search runs; both the library calls and their raw
// baselines search one level below it.
constexpr const char *kBulk = "ou=Bulk,dc=halvo,dc=test";
// The filters the library sends to a server whose schema has no class computer, as the fixture's.
constexpr const char *kPersonByName
    = "(&(|(objectClass=inetOrgPerson)(objectClass=organizationalPerson)(objectClass=posixAccount))"
      "(|(sAMAccountName=%s)(uid=%s)))";
// The raw browse baseline passes this filter with kBrowseAttrs and no client size limit, so both
// sides fetch and decode the same children.
constexpr const char *kBrowse
    = "(|(objectClass=organizationalUnit)(objectClass=container)(objectClass=organizationalRole)"
      "(objectClass=group)(objectClass=groupOfNames)(objectClass=groupOfUniqueNames)(objectClass=posixGroup)"
      "(objectClass=inetOrgPerson)(objectClass=posixAccount)(objectClass=organizationalPerson))";
// A substring match on five attributes for the keyword "bulk"; every bulk child matches through
// uid, so both sides read all 5 000 entries.
constexpr const char *kSearch
    = "(&(|(objectClass=inetOrgPerson)(objectClass=organizationalPerson)(objectClass=posixAccount))"
      "(|(sAMAccountName=*bulk*)(uid=*bulk*)(cn=*bulk*)(displayName=*bulk*)(mail=*bulk*)))";
// Null-terminated because raw_search walks the list to nullptr and libldap takes the attribute
// list in that form.
const char *kPersonAttrs[]
    = {"sAMAccountName", "uid", "displayName", "cn", "mail", "department", "departmentNumber", nullptr};
const char *kBrowseAttrs[] = {"objectClass", "ou", "cn", "uid", "sAMAccountName", "displayName", "mail", nullptr};

// The best of three rounds, so that a busy moment of the shared machine does not decide a ratio.
template<typename F>
double seconds_per_call(int runs, F &&f)
{
    // Its start value is never compared: round 0 always overwrites it.
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < runs; ++i)
            f(i);
        // The mean of one round; for example 500 calls in 0.25 s give 0.0005 s a call.
        double t = std::chrono::duration<double>(Clock::now() - start).count() / runs;
        if (round == 0 || t < best)
            best = t;
    }
    return best;
}

// Prints microseconds; a ratio above 1 means the library's call took longer than its raw
// counterpart.
void report(const char *what, double ours, const char *raw_what, double raw)
{
    std::printf("%-40s %10.1f us   %-34s %10.1f us   ratio %.3f\n", what, ours * 1e6, raw_what, raw * 1e6, ours / raw);
}

// Connects with protocol version 3, referrals off, and a simple bind as the fixture's reader, the
// same credentials the library's source is given below.
LDAP *raw_bound(const std::string &uri)
{
    LDAP *ld = nullptr;
    ldap_initialize(&ld, uri.c_str());
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // The credential length comes from strlen, so the password's terminating zero is not sent.
    berval cred{std::strlen(SlapdFixture::kReaderPassword), const_cast<char *>(SlapdFixture::kReaderPassword)};
    ldap_sasl_bind_s(ld, SlapdFixture::kReaderDn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    return ld;
}

// Runs one search and reads every value of every attribute asked for, as the client has to.
int raw_search(LDAP *ld, const char *base, int scope, const char *filter, const char **attrs, int size_limit)
{
    // A 10 second time limit, the same as src.timeout_seconds.
    timeval tv{10, 0};
    LDAPMessage *res = nullptr;
    ldap_search_ext_s(ld, base, scope, filter, const_cast<char **>(attrs), 0, nullptr, nullptr, &tv, size_limit, &res);
    int n = 0;
    // n counts the entries read; with a size limit of 1, as the lookups pass, it is at most 1.
    for (LDAPMessage *e = ldap_first_entry(ld, res); e != nullptr; e = ldap_next_entry(ld, e), ++n) {
        char *dn = ldap_get_dn(ld, e);
        ldap_memfree(dn);
        // Fetching and freeing every asked-for value makes the raw side pay the decoding the
        // library's caller gets.
        for (const char **a = attrs; *a != nullptr; ++a)
            ldap_value_free_len(ldap_get_values_len(ld, e, *a));
    }
    ldap_msgfree(res);
    return n;
}

// The same uid sequence as the lookup lambda in main, so both sides look up the same persons in
// the same order: i = 1 gives 7919 % 5000 = 2919, uid "bulk2919".
std::string lookup_filter(int i)
{
    char uid[16];
    std::snprintf(uid, sizeof uid, "bulk%04d", (i * 7919) % kChildren);
    char filter[512];
    std::snprintf(filter, sizeof filter, kPersonByName, uid, uid);
    return filter;
}

} // namespace

// Starts the directory, opens an auth database, silences stderr, then times lookups, a browse and
// a keyword search, each beside its raw libldap counterpart.
int main()
{
    SlapdFixture::Options options;
    options.bulkPersons = kChildren;
    options.sizeLimit = 2 * kChildren;
    SlapdFixture server(options);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the test directory: %s\n", server.error().c_str());
        return 1;
    }
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the directory that is removed at
    // the end.
    char tmpl[] = "/tmp/orvik-ldapdir-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::filesystem::path dir(tmpl);
    if (auth_db_open((dir / "auth.db").string().c_str()) != ORVIK_AUTH_OK)
        return 1;
    // The client's diagnostic lines are part of its cost but not of the report.
    if (std::freopen("/dev/null", "w", stderr) == nullptr)
        return 1;

    // Zero-initialised so that fields left unset are zero; each snprintf cuts its string to the
    // field's size.
    orvik_auth_ldap_source src{};
    std::snprintf(src.server_uri, sizeof src.server_uri, "%s", server.ldapUri().c_str());
    std::snprintf(src.base_dn, sizeof src.base_dn, "%s", SlapdFixture::kSuffix);
    std::snprintf(src.admin_bind_dn, sizeof src.admin_bind_dn, "%s", SlapdFixture::kReaderDn);
    std::snprintf(src.admin_password, sizeof src.admin_password, "%s", SlapdFixture::kReaderPassword);
    src.timeout_seconds = 10;

    auto lookup = [&](int i) {
        char uid[16];
        std::snprintf(uid, sizeof uid, "bulk%04d", (i * 7919) % kChildren);
        orvik_auth_ldap_entry e;
        auth_ldap_dir_get_user_info(&src, uid, &e);
    };
    const int kLookups = 500;
    // This first call is outside every timing, so the pooled figure has no connect or bind in it.
    lookup(0); // the pool holds a bound connection from here on
    double pooled = seconds_per_call(kLookups, lookup);
    // Shutting the pool down before each call forces a connect and bind every time; a fifth of the
    // runs (100) since each call costs more.
    double fresh = seconds_per_call(kLookups / 5, [&](int i) {
        auth_ldap_dir_pool_shutdown();
        lookup(i);
    });
    // One bound raw connection, reused by the raw lookups, browse and search, as the pool reuses
    // its own.
    LDAP *kept = raw_bound(server.ldapUri());
    double raw_kept = seconds_per_call(kLookups, [&](int i) {
        raw_search(kept, SlapdFixture::kSuffix, LDAP_SCOPE_SUBTREE, lookup_filter(i).c_str(), kPersonAttrs, 1);
    });
    double raw_fresh = seconds_per_call(kLookups / 5, [&](int i) {
        LDAP *ld = raw_bound(server.ldapUri());
        raw_search(ld, SlapdFixture::kSuffix, LDAP_SCOPE_SUBTREE, lookup_filter(i).c_str(), kPersonAttrs, 1);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    });
    report("person lookup, pooled connection", pooled, "raw search, bound connection", raw_kept);
    report("person lookup, connect + bind anew", fresh, "raw connect + bind + search", raw_fresh);
    report("person lookup, pooled connection", pooled, "raw connect + bind + search", raw_fresh);

    const int kRuns = 10;
    int nodes_found = 0;
    // The node array is released with std::free on each run; nodes_found keeps the last run's
    // count for the closing line.
    double browse = seconds_per_call(kRuns, [&](int) {
        orvik_auth_ldap_tree_node *nodes = nullptr;
        auth_ldap_dir_browse_children(&src, kBulk, &nodes, &nodes_found);
        std::free(nodes);
    });
    double raw_browse = seconds_per_call(
        kRuns, [&](int) { raw_search(kept, kBulk, LDAP_SCOPE_ONELEVEL, kBrowse, kBrowseAttrs, LDAP_NO_LIMIT); });
    report("browse of 5000 children", browse, "raw one-level search", raw_browse);

    orvik_auth_ldap_base base{};
    std::snprintf(base.base_dn, sizeof base.base_dn, "%s", kBulk);
    // The raw baseline this search is timed against searches one level below kBulk.
    base.search_scope = 1;
    int entries_found = 0;
    double search = seconds_per_call(kRuns, [&](int) {
        orvik_auth_ldap_entry *entries = nullptr;
        // One base, the keyword "bulk" and a cap of kChildren, so all 5 000 matches may come back.
        auth_ldap_dir_search_users(&src, &base, 1, "bulk", kChildren, &entries, &entries_found);
        std::free(entries);
    });
    double raw_search_time = seconds_per_call(
        kRuns, [&](int) { raw_search(kept, kBulk, LDAP_SCOPE_ONELEVEL, kSearch, kPersonAttrs, kChildren); });
    report("keyword search of 5000 children", search, "raw one-level search", raw_search_time);
    // The counts let the reader check that the library's calls returned the full set the raw
    // searches read.
    std::printf("(browse returned %d nodes, search %d entries)\n", nodes_found, entries_found);

    // The raw connection and the pool are closed before the database, then the temporary directory
    // goes.
    ldap_unbind_ext_s(kept, nullptr, nullptr);
    auth_ldap_dir_pool_shutdown();
    auth_db_close();
    std::filesystem::remove_all(dir);
    return 0;
}
