// Directory sign-in of a person who belongs to 50 groups nested 10 levels deep, whose rights come
// from a grant on the outermost group, beside the sign-in of a person in no group whose rights come
// from a grant on their container, both through orvik_auth_authenticate against the private test
// server in the same run, each arm on a connection of its own per sign-in as the library makes it.
// Goal: a ratio of at most 1.5 for the sign-in of a person who has signed in before. The first
// sign-in of each of a few more persons of either kind, before anything of them is known here, is
// printed beside it.
#include "orvik_auth.h"

#include <ldap.h>

#include "SlapdFixture.h"
#include "auth_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using halvo::testing::SlapdFixture;

constexpr int kLevels = 10;
constexpr int kGroupsPerLevel = 5;
constexpr int kRuns = 10;       // sign-ins of one arm in one round
constexpr int kRounds = 31;     // rounds, each of both arms
constexpr int kFirstTimers = 9; // persons of each arm who sign in once
constexpr const char *kPeople = "ou=People,dc=halvo,dc=test";
constexpr const char *kSolo = "ou=Solo,dc=halvo,dc=test";
constexpr const char *kTeams = "ou=BenchGroups,dc=halvo,dc=test";
constexpr const char *kPassword = SlapdFixture::kPersonPassword;

std::string group_dn(int level, int i)
{
    return "cn=g" + std::to_string(level) + "-" + std::to_string(i) + "," + kTeams;
}

std::string person_dn(const std::string &uid, const char *container)
{
    return "uid=" + uid + "," + container;
}

std::string person_entry(const std::string &uid, const char *container)
{
    return "dn: " + person_dn(uid, container) + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid
           + "\nsn: Bench\nuserPassword: " + kPassword;
}

// The grouped arm's persons: "member" and first timers "member0".., each in every level 0 group; the
// other arm's: "solo" and "solo0".., in a container with a grant of its own.
std::string grouped(int i)
{
    return i < 0 ? "member" : "member" + std::to_string(i);
}
std::string solo(int i)
{
    return i < 0 ? "solo" : "solo" + std::to_string(i);
}

// Level 0 groups name the grouped arm's persons; every group of level n names one group of level n - 1.
std::vector<std::string> directory()
{
    std::vector<std::string> ldif = {
        std::string("dn: ") + kPeople + "\nobjectClass: organizationalUnit\nou: People",
        std::string("dn: ") + kSolo + "\nobjectClass: organizationalUnit\nou: Solo",
        std::string("dn: ") + kTeams + "\nobjectClass: organizationalUnit\nou: BenchGroups",
    };
    std::string level0_members;
    for (int i = -1; i < kFirstTimers; ++i) {
        ldif.push_back(person_entry(grouped(i), kPeople));
        ldif.push_back(person_entry(solo(i), kSolo));
        level0_members += "\nmember: " + person_dn(grouped(i), kPeople);
    }
    for (int level = 0; level < kLevels; ++level) {
        for (int i = 0; i < kGroupsPerLevel; ++i) {
            const std::string members = level == 0 ? level0_members : "\nmember: " + group_dn(level - 1, i);
            ldif.push_back("dn: " + group_dn(level, i) + "\nobjectClass: groupOfNames\ncn: g" + std::to_string(level)
                           + "-" + std::to_string(i) + members);
        }
    }
    return ldif;
}

// One sign-in and its sign-out; false, with a line, when it fails.
bool sign_in(const std::string &dn)
{
    orvik_auth_session *s = nullptr;
    const int rc = orvik_auth_authenticate(dn.c_str(), kPassword, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr, &s);
    if (rc != ORVIK_AUTH_OK) {
        std::fprintf(stderr, "sign-in of %s failed: %d\n", dn.c_str(), rc);
        return false;
    }
    orvik_auth_logout(s);
    return true;
}

// The same directory requests as one later sign-in, with bare libldap: connect, bind as the person,
// read the entry, ask for the groups that name the person or one of asked_groups (member first, their
// values), unbind. No database, no library: what the server and the protocol cost.
bool bare_sign_in(const std::string &uri, const std::string &dn, const std::vector<std::string> &asked_groups)
{
    LDAP *ld = nullptr;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS)
        return false;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    berval cred{std::strlen(kPassword), const_cast<char *>(kPassword)};
    bool ok = ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr) == LDAP_SUCCESS;
    const char *person_attrs[] = {"cn", "displayName", "mail", "sAMAccountName", "uid", nullptr};
    LDAPMessage *res = nullptr;
    ok = ok
         && ldap_search_ext_s(ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char **>(person_attrs), 0,
                              nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &res)
                == LDAP_SUCCESS;
    ldap_msgfree(res);
    std::vector<std::string> asked{dn};
    asked.insert(asked.end(), asked_groups.begin(), asked_groups.end());
    auto escaped = [](const std::string &value) {
        std::string out;
        for (char c : value) {
            if (c == '(' || c == ')' || c == '*' || c == '\\') {
                char hex[4];
                std::snprintf(hex, sizeof hex, "\\%02x", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
        return out;
    };
    std::string filter = "(|";
    for (const std::string &a : asked)
        filter += "(member=" + escaped(a) + ")";
    for (const std::string &a : asked)
        filter += "(uniqueMember=" + escaped(a) + ")";
    filter += ")";
    const char *group_attrs[] = {"member", "uniqueMember", nullptr};
    res = nullptr;
    ok = ok
         && ldap_search_ext_s(ld, SlapdFixture::kSuffix, LDAP_SCOPE_SUBTREE, filter.c_str(),
                              const_cast<char **>(asked_groups.empty() ? nullptr : group_attrs), 0, nullptr, nullptr,
                              nullptr, LDAP_NO_LIMIT, &res)
                == LDAP_SUCCESS;
    ldap_msgfree(res);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The machine's load over the last minute, as the kernel reports it; -1 where it cannot be read.
double load_average()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

} // namespace

int main()
{
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    options.extraLdif = directory();
    SlapdFixture server(options);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    // GROUP_BENCH_DIR places the database elsewhere, on a memory file system for instance, where
    // the durable commits of a sign-in cost next to nothing and the directory's part weighs most.
    const char *base = std::getenv("GROUP_BENCH_DIR") != nullptr ? std::getenv("GROUP_BENCH_DIR") : "/tmp";
    std::string tmpl = std::string(base) + "/halvo-group-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const std::filesystem::path dir = tmpl;
    if (orvik_auth_init((dir / "auth.db").string().c_str()) != ORVIK_AUTH_OK)
        return 1;
    if (orvik_auth_create_initial_admin("admin", "Bench#Admin1") != ORVIK_AUTH_OK
        || orvik_auth_ldap_configure(server.ldapUri().c_str(), SlapdFixture::kSuffix, "%s") != ORVIK_AUTH_OK)
        return 1;
    orvik_auth_session *admin = nullptr;
    if (orvik_auth_authenticate("admin", "Bench#Admin1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &admin) != 0)
        return 1;
    if (orvik_auth_ldap_ou_role_add(admin, 0, group_dn(kLevels - 1, 0).c_str(), "Administrator", 1) != 0
        || orvik_auth_ldap_ou_role_add(admin, 0, kSolo, "Administrator", 1) != 0)
        return 1;
    orvik_auth_logout(admin);
    const double load_before = load_average();

    // First sign-ins, alternating between the arms.
    std::vector<double> first_grouped;
    std::vector<double> first_solo;
    bool ok = true;
    for (int i = 0; i < kFirstTimers && ok; ++i) {
        first_grouped.push_back(seconds_per_call(1, [&](int) { ok = ok && sign_in(person_dn(grouped(i), kPeople)); }));
        first_solo.push_back(seconds_per_call(1, [&](int) { ok = ok && sign_in(person_dn(solo(i), kSolo)); }));
    }

    // Later sign-ins: one untimed of each arm first, then rounds whose order alternates, so that a
    // busy moment of the shared machine weighs on both arms alike; the median round decides.
    const std::string member = person_dn(grouped(-1), kPeople);
    const std::string alone = person_dn(solo(-1), kSolo);
    ok = ok && sign_in(member) && sign_in(alone);
    std::vector<double> ratios;
    std::vector<double> grouped_times;
    std::vector<double> solo_times;
    for (int round = 0; round < kRounds && ok; ++round) {
        auto arm = [&](const std::string &dn) { return seconds_per_call(kRuns, [&](int) { ok = ok && sign_in(dn); }); };
        double g = 0;
        double o = 0;
        if (round % 2 == 0) {
            g = arm(member);
            o = arm(alone);
        } else {
            o = arm(alone);
            g = arm(member);
        }
        grouped_times.push_back(g);
        solo_times.push_back(o);
        ratios.push_back(g / o);
    }
    orvik_auth_cleanup();
    std::filesystem::remove_all(dir);
    if (!ok)
        return 1;

    // The raw baseline, in rounds of the same kind: the person's groups are asked about as a later
    // sign-in asks, the other person's none.
    std::vector<std::string> all_groups;
    for (int level = 0; level < kLevels; ++level)
        for (int i = 0; i < kGroupsPerLevel; ++i)
            all_groups.push_back(group_dn(level, i));
    std::vector<double> bare_ratios;
    std::vector<double> bare_grouped;
    std::vector<double> bare_solo;
    for (int round = 0; round < kRounds && ok; ++round) {
        auto grouped_arm = [&] {
            return seconds_per_call(kRuns, [&](int) { ok = ok && bare_sign_in(server.ldapUri(), member, all_groups); });
        };
        auto solo_arm = [&] {
            return seconds_per_call(kRuns, [&](int) { ok = ok && bare_sign_in(server.ldapUri(), alone, {}); });
        };
        double g = 0;
        double o = 0;
        if (round % 2 == 0) {
            g = grouped_arm();
            o = solo_arm();
        } else {
            o = solo_arm();
            g = grouped_arm();
        }
        bare_grouped.push_back(g);
        bare_solo.push_back(o);
        bare_ratios.push_back(g / o);
    }
    if (!ok)
        return 1;

    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    std::printf("%-44s %10.1f us   %-34s %10.1f us   ratio %.3f (goal <= 1.5)\n", "sign-in, 50 groups nested 10 deep",
                median(grouped_times) * 1e6, "sign-in, no group", median(solo_times) * 1e6, median(ratios));
    std::printf("  ratio over %zu rounds of %d: lowest %.3f, quartiles %.3f / %.3f, highest %.3f; load %.2f -> %.2f;"
                " database in %s\n",
                n, kRuns, ratios.front(), ratios[n / 4], ratios[(3 * n) / 4], ratios.back(), load_before,
                load_average(), base);
    std::printf("%-44s %10.1f us   %-34s %10.1f us   ratio %.3f (median of %d each)\n",
                "first sign-in, 50 groups nested 10 deep", median(first_grouped) * 1e6, "first sign-in, no group",
                median(first_solo) * 1e6, median(first_grouped) / median(first_solo), kFirstTimers);
    std::printf("%-44s %10.1f us   %-34s %10.1f us   ratio %.3f (raw baseline)\n",
                "bare libldap, the same requests, 50 groups", median(bare_grouped) * 1e6, "bare libldap, no group",
                median(bare_solo) * 1e6, median(bare_ratios));
    std::printf("  what the groups add: %.1f us through the library, %.1f us with bare libldap\n",
                (median(grouped_times) - median(solo_times)) * 1e6, (median(bare_grouped) - median(bare_solo)) * 1e6);
    return 0;
}
