// Directory sign-in of a person who belongs to 50 groups nested 10 levels deep, whose rights come
// from a grant on the outermost group, beside the sign-in of a person in no group whose rights come
// from a grant on their container, both through orvik_auth_authenticate against the private test
// server in the same run. Goal: a ratio of at most 1.5.
#include "orvik_auth.h"

#include "SlapdFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using halvo::testing::SlapdFixture;

constexpr int kLevels = 10;
constexpr int kGroupsPerLevel = 5;
constexpr int kRuns = 20;
constexpr int kRounds = 7;
constexpr const char *kPeople = "ou=People,dc=halvo,dc=test";
constexpr const char *kTeams = "ou=BenchGroups,dc=halvo,dc=test";
constexpr const char *kPassword = SlapdFixture::kPersonPassword;

std::string group_dn(int level, int i) {
    return "cn=g" + std::to_string(level) + "-" + std::to_string(i) + "," + kTeams;
}

std::string person_entry(const char *uid) {
    return std::string("dn: uid=") + uid + "," + kPeople +
           "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid + "\nsn: Bench\nuserPassword: " + kPassword;
}

// Level 0 groups name the member; every group of level n names one group of level n - 1.
std::vector<std::string> directory() {
    std::vector<std::string> ldif = {
        std::string("dn: ") + kPeople + "\nobjectClass: organizationalUnit\nou: People",
        "dn: ou=Solo,dc=halvo,dc=test\nobjectClass: organizationalUnit\nou: Solo",
        std::string("dn: uid=solo,ou=Solo,dc=halvo,dc=test\nobjectClass: inetOrgPerson\nuid: solo\ncn: solo\n"
                    "sn: Bench\nuserPassword: ") + kPassword,
        person_entry("member"),
        std::string("dn: ") + kTeams + "\nobjectClass: organizationalUnit\nou: BenchGroups",
    };
    for (int level = 0; level < kLevels; ++level) {
        for (int i = 0; i < kGroupsPerLevel; ++i) {
            const std::string member =
                level == 0 ? std::string("uid=member,") + kPeople : group_dn(level - 1, i);
            ldif.push_back("dn: " + group_dn(level, i) + "\nobjectClass: groupOfNames\ncn: g" + std::to_string(level) +
                           "-" + std::to_string(i) + "\nmember: " + member);
        }
    }
    return ldif;
}

// Seconds per sign-in over kRuns sign-ins; negative when one fails.
double one_round(const char *dn) {
    auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        orvik_auth_session *s = nullptr;
        int rc = orvik_auth_authenticate(dn, kPassword, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr, &s);
        if (rc != ORVIK_AUTH_OK) {
            std::fprintf(stderr, "sign-in of %s failed: %d\n", dn, rc);
            return -1;
        }
        orvik_auth_logout(s);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / kRuns;
}

}  // namespace

int main() {
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    options.extraLdif = directory();
    SlapdFixture server(options);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    char tmpl[] = "/tmp/halvo-group-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path dir = tmpl;
    if (orvik_auth_init((dir / "auth.db").string().c_str()) != ORVIK_AUTH_OK) return 1;
    if (orvik_auth_create_initial_admin("admin", "Bench#Admin1") != ORVIK_AUTH_OK ||
        orvik_auth_ldap_configure(server.ldapUri().c_str(), SlapdFixture::kSuffix, "%s") != ORVIK_AUTH_OK)
        return 1;
    orvik_auth_session *admin = nullptr;
    if (orvik_auth_authenticate("admin", "Bench#Admin1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &admin) != 0)
        return 1;
    if (orvik_auth_ldap_ou_role_add(admin, 0, group_dn(kLevels - 1, 0).c_str(), "Administrator", 1) != 0 ||
        orvik_auth_ldap_ou_role_add(admin, 0, "ou=Solo,dc=halvo,dc=test", "Administrator", 1) != 0)
        return 1;
    orvik_auth_logout(admin);

    // Rounds of the two alternate and the best of each counts, so that a busy moment of the shared
    // machine weighs on both alike and decides neither.
    const std::string member = std::string("uid=member,") + kPeople;
    double grouped = 0;
    double solo = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double g = one_round(member.c_str());
        const double o = one_round("uid=solo,ou=Solo,dc=halvo,dc=test");
        if (g < 0 || o < 0) return 1;
        grouped = round == 0 ? g : std::min(grouped, g);
        solo = round == 0 ? o : std::min(solo, o);
    }
    orvik_auth_cleanup();
    std::filesystem::remove_all(dir);
    std::printf("%-44s %10.1f us   %-34s %10.1f us   ratio %.3f (goal <= 1.5)\n",
                "sign-in, 50 groups nested 10 deep", grouped * 1e6, "sign-in, no group", solo * 1e6,
                grouped / solo);
    return 0;
}
