// Roles, assignments and a user's permission union.
#include "auth_perm.h"
#include "auth_test_support.h"
#include "db_ldap.h"
#include "db_role.h"

#include <cstring>
#include <initializer_list>

namespace {

using namespace authtest;

// Zeroing the whole struct first leaves every field not set here, such as description, empty and
// every permission bit clear. snprintf cuts each id and name to its field size. created_at is
// fixed at 1.
orvik_auth_role make_role(const char *id, const char *name, std::initializer_list<int> bits = {}) {
    orvik_auth_role r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.role_id, sizeof r.role_id, "%s", id);
    std::snprintf(r.role_name, sizeof r.role_name, "%s", name);
    std::snprintf(r.created_by, sizeof r.created_by, "system");
    for (int b : bits) auth_perm_set(&r.permissions, b);
    r.created_at = 1;
    return r;
}

class RolesTest : public DbTest {
protected:
    // The fixture inserts user u1 with raw SQL because assignment and permission tests need an
    // existing user row.
    void SetUp() override {
        DbTest::SetUp();
        exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at)"
                 " VALUES ('u1', 'alice', 'Alice', 0, 0, 1);");
    }
    // ASSERT_EQ inside a void helper returns only from the helper, so the calling test goes on
    // after a failed insert.
    void add(const char *id, const char *name, std::initializer_list<int> bits = {}) {
        orvik_auth_role r = make_role(id, name, bits);
        ASSERT_EQ(auth_db_role_insert(&r), 0);
    }
};

// Reads back by name after insert, then by id after update, so both lookups see the same stored
// row. The test expects -6 for a second role with an existing name under a new id, -3 for an empty
// name, and -7 from both update and get for an unknown id.
TEST_F(RolesTest, InsertGetUpdate) {
    add("r1", "Operator", {1, 40});
    // The description was left empty by make_role and is stored as SQL NULL, which query_text
    // renders as "<null>".
    EXPECT_EQ(query_text("SELECT description FROM roles;"), "<null>");
    orvik_auth_role r;
    ASSERT_EQ(auth_db_role_get_by_name("Operator", &r), 0);
    EXPECT_STREQ(r.role_id, "r1");
    EXPECT_EQ(auth_perm_check(&r.permissions, 40), 1);
    // The update carries both the new description and bit 7 on top of bits 1 and 40. The read-back
    // checks that both were written.
    std::snprintf(r.description, sizeof r.description, "runs samples");
    auth_perm_set(&r.permissions, 7);
    ASSERT_EQ(auth_db_role_update(&r), 0);
    orvik_auth_role back;
    ASSERT_EQ(auth_db_role_get("r1", &back), 0);
    EXPECT_STREQ(back.description, "runs samples");
    EXPECT_EQ(auth_perm_check(&back.permissions, 7), 1);

    orvik_auth_role dup = make_role("r2", "Operator");
    EXPECT_EQ(auth_db_role_insert(&dup), -6);
    orvik_auth_role unnamed = make_role("r3", "");
    EXPECT_EQ(auth_db_role_insert(&unnamed), -3);
    orvik_auth_role ghost = make_role("nope", "X");
    EXPECT_EQ(auth_db_role_update(&ghost), -7);
    EXPECT_EQ(auth_db_role_get("nope", &back), -7);
}

// length is the byte size of the stored permissions blob; read_as_set says whether its first byte
// should show up when read.
struct BlobCase {
    int length;
    bool read_as_set;
};

class RoleBlob : public RolesTest, public ::testing::WithParamInterface<BlobCase> {};

// Only a blob of exactly 64 bytes is decoded. Both the role read and the user's union treat 63 or
// 65 bytes as an empty set, so they yield 0 rather than 0xFF.
TEST_P(RoleBlob, OnlyA64ByteSetCounts) {
    exec_sql("INSERT INTO roles (role_id, role_name, permissions, created_at, created_by) VALUES ('r1', 'R', "
             "zeroblob(" +
             std::to_string(GetParam().length) + "), 1, 's');");
    // Concatenating X'FF' with everything after the first byte keeps the length. For 64 bytes: 1 +
    // 63 = 64.
    exec_sql("UPDATE roles SET permissions = X'FF' || substr(permissions, 2);");
    // Inserting the assignment directly makes auth_db_user_permissions read the same raw blob
    // through user_roles.
    exec_sql("INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) VALUES ('u1', 'r1', 1, '');");
    orvik_auth_role r;
    ASSERT_EQ(auth_db_role_get("r1", &r), 0);
    EXPECT_EQ(auth_perm_to_u32(&r.permissions), GetParam().read_as_set ? 0xFFu : 0u);
    orvik_auth_permissions p;
    ASSERT_EQ(auth_db_user_permissions("u1", &p), 0);
    EXPECT_EQ(auth_perm_to_u32(&p), GetParam().read_as_set ? 0xFFu : 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RoleBlob,
                         ::testing::Values(BlobCase{63, false}, BlobCase{64, true}, BlobCase{65, false}));

// r1 {1,40} and r2 {6,40} are assigned, so the union is {1,6,40}, with the shared bit 40 set once.
// r3's bit 300 is not assigned and must not appear. The scan covers bits 0 to 511. An unknown user
// gets success with an empty set, not -7.
TEST_F(RolesTest, UserPermissionsAreTheUnionOfItsRoles) {
    add("r1", "A", {1, 40});
    add("r2", "B", {6, 40});
    add("r3", "C", {300});
    ASSERT_EQ(auth_db_user_role_assign("u1", "r1", "admin"), 0);
    ASSERT_EQ(auth_db_user_role_assign("u1", "r2", nullptr), 0);
    orvik_auth_permissions p;
    ASSERT_EQ(auth_db_user_permissions("u1", &p), 0);
    for (int bit = 0; bit < 512; ++bit) EXPECT_EQ(auth_perm_check(&p, bit), bit == 1 || bit == 6 || bit == 40) << bit;
    int n = -1;
    ASSERT_EQ(auth_db_user_role_count("u1", &n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(auth_db_user_permissions("nobody", &p), 0);
    EXPECT_EQ(auth_perm_to_u32(&p), 0u);
}

// A null assigner is stored as an empty string, unlike the NULL used for an empty description. A
// repeated pair, an unknown role and an unknown user all give -6. A second revoke finds no row and
// gives -7.
TEST_F(RolesTest, AssignmentRules) {
    add("r1", "A");
    ASSERT_EQ(auth_db_user_role_assign("u1", "r1", nullptr), 0);
    EXPECT_EQ(query_text("SELECT assigned_by FROM user_roles;"), "");
    EXPECT_EQ(auth_db_user_role_assign("u1", "r1", nullptr), -6);
    EXPECT_EQ(auth_db_user_role_assign("u1", "missing", nullptr), -6);
    EXPECT_EQ(auth_db_user_role_assign("ghost", "r1", nullptr), -6);
    ASSERT_EQ(auth_db_user_role_revoke("u1", "r1"), 0);
    EXPECT_EQ(auth_db_user_role_revoke("u1", "r1"), -7);
}

// While an LDAP OU grant names r1, deleting it gives -12 and leaves both the role and its
// assignment in place. r2 has no grant, so its delete also removes its user_roles rows, and a
// second delete gives -7.
TEST_F(RolesTest, DeleteCascadesAssignmentsUnlessAGrantNamesTheRole) {
    add("r1", "A", {3});
    add("r2", "B");
    ASSERT_EQ(auth_db_user_role_assign("u1", "r1", nullptr), 0);
    ASSERT_EQ(auth_db_user_role_assign("u1", "r2", nullptr), 0);
    ASSERT_EQ(auth_db_ldap_ou_role_insert(0, "OU=Lab,DC=corp", "r1", 1, "admin"), 0);

    EXPECT_EQ(auth_db_role_delete("r1"), -12);
    orvik_auth_role r;
    EXPECT_EQ(auth_db_role_get("r1", &r), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM user_roles WHERE role_id = 'r1';"), 1);

    ASSERT_EQ(auth_db_role_delete("r2"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM user_roles WHERE role_id = 'r2';"), 0);
    EXPECT_EQ(auth_db_role_delete("r2"), -7);
}

// An empty table still yields a non-null array with n 0, so the free call needs no special case.
TEST_F(RolesTest, ListsAreSortedAndAnEmptyListIsAnArray) {
    orvik_auth_role *list = nullptr;
    int n = -1;
    ASSERT_EQ(auth_db_role_list(&list, &n), 0);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(n, 0);
    orvik_auth_role_list_free(list, n);

    // Roles are inserted from r20 down to r1, so the list could not come out sorted by insertion
    // order. The zero-padded names R01..R20 make text order match number order. Only r1..r10 are
    // assigned to u1.
    for (int i = 20; i > 0; --i) {
        std::string id = "r" + std::to_string(i);
        char name[8];
        std::snprintf(name, sizeof name, "R%02d", i);
        add(id.c_str(), name);
        if (i <= 10) {
            ASSERT_EQ(auth_db_user_role_assign("u1", id.c_str(), nullptr), 0);
        }
    }
    ASSERT_EQ(auth_db_role_list(&list, &n), 0);
    ASSERT_EQ(n, 20);
    EXPECT_STREQ(list[0].role_name, "R01");
    EXPECT_STREQ(list[19].role_name, "R20");
    orvik_auth_role_list_free(list, n);

    // u1's list holds only R01..R10, so its last entry is R10.
    ASSERT_EQ(auth_db_user_role_list("u1", &list, &n), 0);
    ASSERT_EQ(n, 10);
    EXPECT_STREQ(list[9].role_name, "R10");
    orvik_auth_role_list_free(list, n);
}

}  // namespace
