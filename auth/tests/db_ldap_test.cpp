// Directory sources with their protected administrator password, search bases, container grants
// and the DN rules that decide which grants cover a person.
#include "auth_install.h"
#include "auth_perm.h"
#include "auth_test_support.h"
#include "db_ldap.h"
#include "db_role.h"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>

namespace {

using namespace authtest;

// One table row: the DN, the container, the recursive flag, and the expected 1 or 0 from
// dn_is_under_ou.
struct DnCase {
    const char *dn;
    const char *ou;
    int recursive;
    int want;
};

class DnUnderOu : public ::testing::TestWithParam<DnCase> {};

TEST_P(DnUnderOu, FollowsUnescapedSeparators) {
    const DnCase &c = GetParam();
    EXPECT_EQ(dn_is_under_ou(c.dn, c.ou, c.recursive), c.want) << c.dn << " under " << c.ou;
}

// The rows show these rules. The DN must lie strictly below the container; with recursive 0, it
// must be one RDN below. Letter case is ignored, but a space after a comma makes a mismatch. An
// attribute must match as a whole, so XOU is not OU. An empty container matches nothing. For
// example, CN=x,OU=QC,OU=Lab,DC=corp is four RDNs deep and OU=Lab,DC=corp is two, so it fails with
// recursive 0.
INSTANTIATE_TEST_SUITE_P(Table, DnUnderOu,
                         ::testing::Values(DnCase{"CN=x,OU=Lab,DC=corp", "OU=Lab,DC=corp", 1, 1},
                                           DnCase{"CN=x,OU=Lab,DC=corp", "OU=Lab,DC=corp", 0, 1},
                                           DnCase{"CN=x,OU=QC,OU=Lab,DC=corp", "OU=Lab,DC=corp", 1, 1},
                                           DnCase{"CN=x,OU=QC,OU=Lab,DC=corp", "OU=Lab,DC=corp", 0, 0},
                                           // An escaped comma is part of the value: one RDN directly under DC=corp.
                                           DnCase{"CN=x\\,OU=Lab,DC=corp", "OU=Lab,DC=corp", 1, 0},
                                           DnCase{"CN=x\\,OU=Lab,DC=corp", "DC=corp", 1, 1},
                                           DnCase{"CN=x\\,OU=Lab,DC=corp", "DC=corp", 0, 1},
                                           // An escaped backslash leaves the comma after it a separator.
                                           DnCase{"CN=x\\\\,OU=Lab,DC=corp", "OU=Lab,DC=corp", 0, 1},
                                           DnCase{"cn=x,ou=lab,dc=corp", "OU=Lab,DC=Corp", 1, 1},
                                           DnCase{"CN=x, OU=Lab,DC=corp", "OU=Lab,DC=corp", 1, 0},
                                           DnCase{"CN=x,OU=Lab, DC=corp", "OU=Lab,DC=corp", 1, 0},
                                           DnCase{"OU=Lab,DC=corp", "OU=Lab,DC=corp", 1, 0},
                                           DnCase{"CN=x,XOU=Lab,DC=corp", "OU=Lab,DC=corp", 1, 0},
                                           DnCase{"CN=x,OU=Lab,DC=corp", "", 1, 0},
                                           DnCase{"DC=corp", "OU=Lab,DC=corp", 1, 0}));

// Depth is one more than the count of unescaped commas. In CN=x\,y,DC=corp, one comma is escaped,
// giving 2. In CN=x\\,DC=corp, the backslash pair escapes itself, so the comma counts and the
// depth is also 2.
TEST(DnDepth, CountsOnlySeparators) {
    EXPECT_EQ(dn_depth("DC=corp"), 1);
    EXPECT_EQ(dn_depth("CN=x,OU=Lab,DC=corp"), 3);
    EXPECT_EQ(dn_depth("CN=x\\,y,DC=corp"), 2);
    EXPECT_EQ(dn_depth("CN=x\\\\,DC=corp"), 2);
}

class LdapTest : public DbTest {
protected:
    // Fills each field the insert needs with fixed values; only name and password vary. created_by
    // is u-admin, which the update test later checks is kept.
    orvik_auth_ldap_source make_source(const char *name, const char *password = "") {
        orvik_auth_ldap_source s;
        std::memset(&s, 0, sizeof s);
        std::snprintf(s.name, sizeof s.name, "%s", name);
        std::snprintf(s.server_uri, sizeof s.server_uri, "ldap://dc.corp");
        std::snprintf(s.base_dn, sizeof s.base_dn, "DC=corp");
        std::snprintf(s.search_filter, sizeof s.search_filter, "(objectClass=person)");
        std::snprintf(s.admin_bind_dn, sizeof s.admin_bind_dn, "CN=svc,DC=corp");
        std::snprintf(s.admin_password, sizeof s.admin_password, "%s", password);
        std::snprintf(s.created_by, sizeof s.created_by, "u-admin");
        s.is_active = 1;
        return s;
    }
    // Returns the id reported through the out parameter. It stays 0 if the insert failed, since
    // EXPECT_EQ records the failure without stopping.
    int add_source(const char *name, const char *password = "") {
        orvik_auth_ldap_source s = make_source(name, password);
        int id = 0;
        EXPECT_EQ(auth_db_ldap_source_insert(&s, &id), 0);
        return id;
    }
    // The role name is "role <id>", which the grant lists are later checked against.
    void add_role(const char *id, std::initializer_list<int> bits) {
        orvik_auth_role r;
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.role_id, sizeof r.role_id, "%s", id);
        std::snprintf(r.role_name, sizeof r.role_name, "role %s", id);
        for (int b : bits) auth_perm_set(&r.permissions, b);
        ASSERT_EQ(auth_db_role_insert(&r), 0);
    }
    // The defaults are a recursive grant on source 0.
    void add_grant(const char *ou, const char *role, int recursive = 1, int source = 0) {
        ASSERT_EQ(auth_db_ldap_ou_role_insert(source, ou, role, recursive, "admin"), 0) << ou;
    }
    // Writes the row straight into users. Type defaults to 1, and the member test shows rows of
    // type 0 are left out. The DN is spliced into the SQL unquoted, so test DNs hold no single
    // quote.
    void add_user(const char *id, const char *name, const char *dn, int type = 1) {
        exec_sql(std::string("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at, ldap_dn) "
                             "VALUES ('") +
                 id + "', '" + name + "', 'F', " + std::to_string(type) + ", 0, 1, '" + dn + "');");
    }
    // Permission bits granted to dn, as a set of bit numbers below 64.
    std::string granted(const char *dn, int *count = nullptr) {
        // Only bits 0..63 are read back, as a space-ended list such as "1 2 ". count receives the
        // number of grants the match reports.
        orvik_auth_permissions p;
        int n = 0;
        EXPECT_EQ(auth_db_ldap_ou_role_match(dn, &p, &n), 0);
        if (count != nullptr) *count = n;
        std::string bits;
        for (int b = 0; b < 64; ++b) {
            if (auth_perm_check(&p, b)) bits += std::to_string(b) + " ";
        }
        return bits;
    }
};

// A DN under both grants gets only role B's bit 2, from the deeper container, yet n still counts
// both matching grants. match_list puts the deepest grant first at depth 3 (OU=QC,OU=Lab,DC=corp)
// and marks only that one effective.
TEST_F(LdapTest, DeepestGrantWins) {
    add_role("A", {1});
    add_role("B", {2});
    add_grant("OU=Lab,DC=corp", "A");
    add_grant("OU=QC,OU=Lab,DC=corp", "B");
    int n = 0;
    EXPECT_EQ(granted("CN=x,OU=QC,OU=Lab,DC=corp", &n), "2 ");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(granted("CN=y,OU=Lab,DC=corp"), "1 ");
    EXPECT_EQ(granted("CN=z,OU=Other,DC=corp", &n), "");
    EXPECT_EQ(n, 0);

    orvik_auth_ldap_grant *hits = nullptr;
    ASSERT_EQ(auth_db_ldap_ou_role_match_list("CN=x,OU=QC,OU=Lab,DC=corp", &hits, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(hits[0].role_id, "B");
    EXPECT_EQ(hits[0].depth, 3);
    EXPECT_EQ(hits[0].is_effective, 1);
    EXPECT_STREQ(hits[1].role_name, "role A");
    EXPECT_EQ(hits[1].is_effective, 0);
    // The grant array from match_list is released with std::free.
    std::free(hits);
}

// Two grants on one container, spelled with different case and made for different sources, are
// both effective, giving bits 1 and 2. At equal depth, the list is ordered by grant id.
TEST_F(LdapTest, GrantsOnTheSameContainerCountTogether) {
    add_role("A", {1});
    add_role("B", {2});
    add_grant("OU=QC,OU=Lab,DC=corp", "B");
    add_grant("ou=qc,OU=Lab,DC=corp", "A", 1, 5);
    EXPECT_EQ(granted("CN=x,OU=QC,OU=Lab,DC=corp"), "1 2 ");
    orvik_auth_ldap_grant *hits = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_ou_role_match_list("CN=x,OU=QC,OU=Lab,DC=corp", &hits, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(hits[0].ou_dn, "OU=QC,OU=Lab,DC=corp");  // the grant with the lower id comes first
    std::free(hits);
    // A DN under no grant gives n 0. The pointer is still freed, which is harmless when it is
    // null.
    ASSERT_EQ(auth_db_ldap_ou_role_match_list("CN=x,DC=other", &hits, &n), 0);
    EXPECT_EQ(n, 0);
    std::free(hits);
}

// The grant's container OU=R\,D,DC=corp is two RDNs deep. CN=x,D,DC=corp would lie under it only
// if the backslash were dropped, and it gets nothing.
TEST_F(LdapTest, AnEscapedCommaStaysInsideItsContainer) {
    add_role("A", {1});
    add_grant("OU=R\\,D,DC=corp", "A");
    orvik_auth_ldap_grant *hits = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_ou_role_match_list("CN=x,OU=R\\,D,DC=corp", &hits, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(hits[0].ou_dn, "OU=R\\,D,DC=corp");
    std::free(hits);
    EXPECT_EQ(granted("CN=x,D,DC=corp"), "");
}

TEST_F(LdapTest, NonRecursiveGrantCoversDirectChildrenOnly) {
    add_role("A", {1});
    add_grant("OU=Lab,DC=corp", "A", 0);
    EXPECT_EQ(granted("CN=y,OU=Lab,DC=corp"), "1 ");
    EXPECT_EQ(granted("CN=x,OU=QC,OU=Lab,DC=corp"), "");
    EXPECT_EQ(granted("OU=Lab,DC=corp"), "");  // a DN is not under itself
}

// The role's permissions are overwritten with a one-byte value. The match then neither applies the
// grant nor counts it, so n is 0 rather than 1.
TEST_F(LdapTest, GrantsWhoseRoleHasNoUsableSetAreIgnored) {
    add_role("A", {1});
    add_grant("OU=Lab,DC=corp", "A");
    exec_sql("UPDATE roles SET permissions = X'01';");
    int n = -1;
    EXPECT_EQ(granted("CN=y,OU=Lab,DC=corp", &n), "");
    EXPECT_EQ(n, 0);
}

// A recursive value of 7 is stored as 1. The same source, container and role a second time gives
// -6, and so does an unknown role. Listing source 4, which has no grants, gives nullptr and 0.
// Deleting grant 1 twice gives -7 the second time.
TEST_F(LdapTest, GrantInsertRules) {
    add_role("A", {1});
    add_grant("OU=Lab,DC=corp", "A", 7, 3);
    EXPECT_EQ(auth_db_ldap_ou_role_insert(3, "OU=Lab,DC=corp", "A", 1, nullptr), -6);
    EXPECT_EQ(auth_db_ldap_ou_role_insert(0, "OU=Lab,DC=corp", "missing", 1, nullptr), -6);
    orvik_auth_ldap_ou_role *list = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_ou_role_list(3, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0].is_recursive, 1);
    EXPECT_STREQ(list[0].role_name, "role A");
    std::free(list);
    ASSERT_EQ(auth_db_ldap_ou_role_list(4, &list, &n), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(auth_db_ldap_ou_role_delete(1), 0);
    EXPECT_EQ(auth_db_ldap_ou_role_delete(1), -7);
}

// A grant on a group applies to a user whose stored groups hold it, letter case aside in Unicode;
// never one whose role has no usable set, and never a grant whose DN only begins like a stored group:
// a DN over 511 bytes (refused when added, so only an older file holds one) is not read cut.
struct GroupGrantCase {
    const char *label;
    std::string stored;  // the user's one stored group
    std::string granted;
    bool usable_role;
    int want;
};

class GroupGrantMatch : public LdapTest, public ::testing::WithParamInterface<GroupGrantCase> {};

// Built to exactly 511 bytes. The fixed parts "cn=" and ",OU=Teams,DC=corp" take 20, leaving 491
// g's. Appending "x" or ",DC=other" makes a grant DN that begins like the stored group but is
// longer.
const std::string kLongGroup =
    "cn=" + std::string(511 - std::strlen("cn=,OU=Teams,DC=corp"), 'g') + ",OU=Teams,DC=corp";

// The grant is written by SQL, not by the insert call, so a DN longer than 511 bytes can be stored
// here.
TEST_P(GroupGrantMatch, AppliesToTheStoredGroupsOnly) {
    const GroupGrantCase &c = GetParam();
    // Guards the length arithmetic above. Without exactly 511, the long cases would not test a DN
    // one step past the limit.
    ASSERT_EQ(kLongGroup.size(), 511u);
    add_role("A", {1});
    if (!c.usable_role) exec_sql("UPDATE roles SET permissions = X'01';");
    add_user("u-1", "ldap:u", "CN=u,OU=People,DC=corp");
    // The user ends up with exactly one stored group, the case's stored DN.
    ASSERT_EQ(auth_db_ldap_user_groups_set("u-1", {c.stored}), 0);
    exec_sql(
        "INSERT INTO ldap_ou_roles (source_id, ou_dn, role_id, is_recursive, created_at, created_by) VALUES (0, '" +
        c.granted + "', 'A', 1, 1, 'admin');");
    orvik_auth_permissions p;
    int n = -1;
    ASSERT_EQ(auth_db_ldap_group_grant_match("u-1", &p, &n), 0);
    EXPECT_EQ(n, c.want);
    EXPECT_EQ(auth_perm_check(&p, 1), c.want == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Grants, GroupGrantMatch,
    ::testing::Values(GroupGrantCase{"SameSpelling", "cn=Øst,OU=Teams,DC=corp", "cn=Øst,OU=Teams,DC=corp", true, 1},
                      GroupGrantCase{"OtherLetterCase", "cn=Øst,OU=Teams,DC=corp", "CN=øST,ou=teams,dc=CORP", true, 1},
                      GroupGrantCase{"AnotherGroup", "cn=Øst,OU=Teams,DC=corp", "cn=Vest,OU=Teams,DC=corp", true, 0},
                      GroupGrantCase{"RoleWithoutASet", "cn=Øst,OU=Teams,DC=corp", "cn=Øst,OU=Teams,DC=corp", false, 0},
                      GroupGrantCase{"LongerDnBeginningAlike", kLongGroup, kLongGroup + "x", true, 0},
                      GroupGrantCase{"LongerDnBelowIt", kLongGroup, kLongGroup + ",DC=other", true, 0}),
    [](const auto &info) { return std::string(info.param.label); });

// A container grant over 511 bytes, from an older file, covers nobody: cut, it would name another
// container.
TEST_F(LdapTest, ContainerGrantLongerThanADnCoversNobody) {
    add_role("A", {1});
    // cut is 511 bytes: "OU=,DC=corp" is 11, so there are 500 o's. The stored grant is cut plus
    // "x", and CN=y,cut lies under cut. If the grant were read cut to 511 bytes, it would match.
    const std::string cut = "OU=" + std::string(511 - std::strlen("OU=,DC=corp"), 'o') + ",DC=corp";
    exec_sql(
        "INSERT INTO ldap_ou_roles (source_id, ou_dn, role_id, is_recursive, created_at, created_by) VALUES (0, '" +
        cut + "x', 'A', 1, 1, 'admin');");
    EXPECT_EQ(granted(("CN=y," + cut).c_str()), "");
    // The same over-long container is refused at insert with -3.
    EXPECT_EQ(auth_db_ldap_ou_role_insert(0, (cut + "x").c_str(), "A", 1, "admin"), -3);
}

// The query DN is written in lower case yet still relates to three grants, ordered by depth.
// OU=Lab above it (depth 2) gets relation 1, OU=QC itself gets 0, and OU=A below it (depth 4) gets
// 2. OU=Other is left out, and so is the escaped-comma grant, which is one RDN under OU=Lab.
TEST_F(LdapTest, GroupMappingsRelateGrantsToADn) {
    add_role("A", {1});
    add_grant("OU=Lab,DC=corp", "A");
    add_grant("OU=QC,OU=Lab,DC=corp", "A");
    add_grant("OU=A,OU=QC,OU=Lab,DC=corp", "A");
    add_grant("OU=Other,DC=corp", "A");
    add_grant("CN=x\\,OU=QC,OU=Lab,DC=corp", "A");  // one RDN under OU=Lab, not under OU=QC
    orvik_auth_ldap_group_mapping *m = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_group_mappings(0, "ou=qc,ou=lab,dc=corp", &m, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(m[0].relation, 1);
    EXPECT_EQ(m[0].depth, 2);
    EXPECT_EQ(m[1].relation, 0);
    EXPECT_EQ(m[2].relation, 2);
    EXPECT_EQ(m[2].depth, 4);
    std::free(m);
    EXPECT_EQ(auth_db_ldap_group_mappings(0, "", &m, &n), -3);
    // All grants here were made for source 0, so source 9 finds none.
    ASSERT_EQ(auth_db_ldap_group_mappings(9, "OU=QC,OU=Lab,DC=corp", &m, &n), 0);
    EXPECT_EQ(n, 0);
}

// With recursion, members are directory users whose DN is under the container: zed two levels
// down, and bob despite lower case. The deleted user, the type-0 user and esc are left out; esc's
// escaped comma puts it directly under DC=corp. The list is sorted by username, not insert order.
// Without recursion, only amy and bob remain.
TEST_F(LdapTest, MembersAreKnownDirectoryUsersUnderTheContainer) {
    add_user("ldap:zed", "zed", "CN=zed,OU=QC,OU=Lab,DC=corp");
    add_user("ldap:amy", "amy", "CN=amy,OU=Lab,DC=corp");
    add_user("ldap:bob", "bob", "cn=bob,ou=lab,dc=corp");
    add_user("ldap:gone", "gone", "CN=gone,OU=Lab,DC=corp");
    exec_sql("UPDATE users SET is_deleted = 1 WHERE user_id = 'ldap:gone';");
    add_user("local1", "loc", "CN=loc,OU=Lab,DC=corp", 0);
    add_user("ldap:esc", "esc", "CN=esc\\,OU=Lab,DC=corp");
    orvik_auth_ldap_group_member *m = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_group_member_list("OU=Lab,DC=corp", 1, &m, &n), 0);
    std::string names;
    for (int i = 0; i < n; ++i) names += std::string(m[i].username) + " ";
    EXPECT_EQ(names, "amy bob zed ");
    std::free(m);
    ASSERT_EQ(auth_db_ldap_group_member_list("OU=Lab,DC=corp", 0, &m, &n), 0);
    EXPECT_EQ(n, 2);
    std::free(m);
    EXPECT_EQ(auth_db_ldap_group_member_list("", 1, &m, &n), -3);
    // user_exists is 1 only for a user that is not deleted, and 0 for an empty id.
    EXPECT_EQ(auth_db_ldap_user_exists("ldap:amy"), 1);
    EXPECT_EQ(auth_db_ldap_user_exists("ldap:gone"), 0);
    EXPECT_EQ(auth_db_ldap_user_exists(""), 0);
}

// A second source named Corp is refused with -6. get returns the password in the clear,
// timeout_seconds reads back as 10, and bind_dn_template reads "<null>".
TEST_F(LdapTest, SourceWriteRules) {
    int id = add_source("Corp", "Adm1n#pw");
    EXPECT_GT(id, 0);
    orvik_auth_ldap_source dup = make_source("Corp");
    EXPECT_EQ(auth_db_ldap_source_insert(&dup, nullptr), -6);

    orvik_auth_ldap_source s;
    ASSERT_EQ(auth_db_ldap_source_get(id, &s), 0);
    EXPECT_STREQ(s.admin_password, "Adm1n#pw");
    EXPECT_EQ(s.timeout_seconds, 10);
    EXPECT_EQ(query_text("SELECT bind_dn_template FROM ldap_sources;"), "<null>");

    // An empty password keeps the stored one; an empty filter clears the stored filter.
    s.admin_password[0] = '\0';
    s.search_filter[0] = '\0';
    // use_tls 5 reads back as 1. The update stamps modified_at and modified_by but leaves
    // created_by as inserted.
    s.use_tls = 5;
    std::snprintf(s.modified_by, sizeof s.modified_by, "u-other");
    ASSERT_EQ(auth_db_ldap_source_update(&s), 0);
    orvik_auth_ldap_source back;
    ASSERT_EQ(auth_db_ldap_source_get(id, &back), 0);
    EXPECT_STREQ(back.admin_password, "Adm1n#pw");
    EXPECT_STREQ(back.search_filter, "");
    EXPECT_EQ(back.use_tls, 1);
    EXPECT_STREQ(back.modified_by, "u-other");
    EXPECT_GT(back.modified_at, 0);
    EXPECT_STREQ(back.created_by, "u-admin");

    // Renaming onto another source's name gives -6, an unknown id gives -7, and id 0 gives -3. get
    // and delete of an unknown id give -7; delete of id 0 gives -3.
    add_source("Second");
    std::snprintf(s.name, sizeof s.name, "Second");
    EXPECT_EQ(auth_db_ldap_source_update(&s), -6);
    s.id = 999;
    EXPECT_EQ(auth_db_ldap_source_update(&s), -7);
    s.id = 0;
    EXPECT_EQ(auth_db_ldap_source_update(&s), -3);
    EXPECT_EQ(auth_db_ldap_source_get(999, &back), -7);
    EXPECT_EQ(auth_db_ldap_source_delete(999), -7);
    EXPECT_EQ(auth_db_ldap_source_delete(0), -3);
}

TEST_F(LdapTest, ResolveAndListSources) {
    orvik_auth_ldap_source s;
    // With no sources, resolving 0 or a given id gives -31, and the list is nullptr with a count
    // of 0.
    EXPECT_EQ(auth_db_ldap_source_resolve(0, &s), -31);
    EXPECT_EQ(auth_db_ldap_source_resolve(3, &s), -31);
    orvik_auth_ldap_source *list = nullptr;
    int n = -1;
    ASSERT_EQ(auth_db_ldap_source_list(0, &list, &n), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);

    int first = add_source("First");
    int second = add_source("Second");
    exec_sql("UPDATE ldap_sources SET is_active = 0 WHERE id = " + std::to_string(first) + ";");
    // Resolving 0 skips the inactive First and returns Second. An explicit id resolves even an
    // inactive source. A list flag of 1 yields only the active source, and 0 yields both.
    ASSERT_EQ(auth_db_ldap_source_resolve(0, &s), 0);
    EXPECT_EQ(s.id, second);
    ASSERT_EQ(auth_db_ldap_source_resolve(first, &s), 0);
    EXPECT_STREQ(s.name, "First");
    ASSERT_EQ(auth_db_ldap_source_list(1, &list, &n), 0);
    EXPECT_EQ(n, 1);
    std::free(list);
    ASSERT_EQ(auth_db_ldap_source_list(0, &list, &n), 0);
    EXPECT_EQ(n, 2);
    std::free(list);
}

TEST_F(LdapTest, DeletingASourceTakesItsBasesButNotItsGrants) {
    int id = add_source("Corp");
    orvik_auth_ldap_base b;
    std::memset(&b, 0, sizeof b);
    b.source_id = id;
    // Scope 3 reads back as 2. is_active stays 0 from the memset, and the base is listed only when
    // the active-only flag is 0.
    b.search_scope = 3;
    std::snprintf(b.base_dn, sizeof b.base_dn, "OU=Lab,DC=corp");
    std::snprintf(b.label, sizeof b.label, "Lab");
    int base_id = 0;
    ASSERT_EQ(auth_db_ldap_base_insert(&b, &base_id), 0);
    // The same base again gives -6, and so does a base for the unknown source 999.
    EXPECT_EQ(auth_db_ldap_base_insert(&b, nullptr), -6);
    b.source_id = 999;
    EXPECT_EQ(auth_db_ldap_base_insert(&b, nullptr), -6);

    orvik_auth_ldap_base *bases = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_base_list(id, 0, &bases, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(bases[0].search_scope, 2);
    EXPECT_EQ(bases[0].is_active, 0);
    std::free(bases);
    ASSERT_EQ(auth_db_ldap_base_list(0, 1, &bases, &n), 0);
    EXPECT_EQ(n, 0);

    add_role("A", {1});
    add_grant("OU=Lab,DC=corp", "A", 1, id);
    // Deleting the source removes its bases, so the later base delete gives -7. The grant made for
    // that source still applies.
    ASSERT_EQ(auth_db_ldap_source_delete(id), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ldap_search_bases;"), 0);
    EXPECT_EQ(granted("CN=y,OU=Lab,DC=corp"), "1 ");
    EXPECT_EQ(auth_db_ldap_base_delete(base_id), -7);
}

TEST_F(LdapTest, AdministratorPasswordNeverReachesTheFileInTheClear) {
    const char *secret = "Sup3r$ecretDirPw";
    int id = add_source("Corp", secret);
    orvik_auth_ldap_source s = make_source("Corp", "An0ther$ecretPw");
    s.id = id;
    ASSERT_EQ(auth_db_ldap_source_update(&s), 0);
    // The stored value begins with "{aes256gcm}". The passive checkpoint copies WAL pages into the
    // main file. Both files are then searched, so neither the first nor the replacing password may
    // appear in the clear in either one.
    EXPECT_EQ(query_text("SELECT substr(admin_password, 1, 11) FROM ldap_sources;"), "{aes256gcm}");
    sqlite3_wal_checkpoint_v2(auth_db_handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    for (const char *suffix : {"", "-wal"}) {
        std::string bytes = read_bytes(db_path_ + suffix);
        EXPECT_EQ(bytes.find(secret), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("An0ther$ecretPw"), std::string::npos) << suffix;
    }
    orvik_auth_ldap_source back;
    ASSERT_EQ(auth_db_ldap_source_get(id, &back), 0);
    EXPECT_STREQ(back.admin_password, "An0ther$ecretPw");

    struct stat st;
    // The key file must be readable only by its owner (0600) and hold 32 bytes.
    ASSERT_EQ(stat(auth_install_key_file(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

// A password stored without a prefix reads back unchanged. use_tls reads as 1 although the insert
// never set it. The update rewrites the password in protected form, starting with "{".
TEST_F(LdapTest, ClearPasswordOfAnOlderInstallationStillReads) {
    exec_sql("INSERT INTO ldap_sources (name, server_uri, base_dn, admin_password, created_at, created_by) "
             "VALUES ('Old', 'ldap://dc', 'DC=corp', 'OldClear#1', 1, 'system');");
    orvik_auth_ldap_source s;
    ASSERT_EQ(auth_db_ldap_source_resolve(0, &s), 0);
    EXPECT_STREQ(s.admin_password, "OldClear#1");
    EXPECT_EQ(s.use_tls, 1);
    std::snprintf(s.admin_password, sizeof s.admin_password, "NewPw#2");
    ASSERT_EQ(auth_db_ldap_source_update(&s), 0);
    EXPECT_EQ(query_text("SELECT substr(admin_password, 1, 1) FROM ldap_sources;"), "{");
}

TEST_F(LdapTest, ProtectedPasswordThatDoesNotDecryptIsAnError) {
    int id = add_source("Corp", "Adm1n#pw");
    orvik_auth_ldap_source s;
    orvik_auth_ldap_source *list = nullptr;
    int n = 0;
    // A damaged value, then an intact one under a lost key.
    exec_sql("UPDATE ldap_sources SET admin_password = substr(admin_password, 1, 20) || "
             "CASE substr(admin_password, 21, 1) WHEN 'A' THEN 'B' ELSE 'A' END || substr(admin_password, 22);");
    EXPECT_EQ(auth_db_ldap_source_get(id, &s), -13);
    EXPECT_STREQ(s.admin_password, "");
    EXPECT_EQ(auth_db_ldap_source_resolve(0, &s), -13);
    EXPECT_EQ(auth_db_ldap_source_list(0, &list, &n), -13);
    EXPECT_EQ(list, nullptr);

    orvik_auth_ldap_source fresh = make_source("Fresh", "Fresh#pw1");
    ASSERT_EQ(auth_db_ldap_source_insert(&fresh, &id), 0);
    // With the key file removed, even an intact value from a fresh insert gives -13.
    fs::remove(auth_install_key_file());
    EXPECT_EQ(auth_db_ldap_source_get(id, &s), -13);
}

}  // namespace
