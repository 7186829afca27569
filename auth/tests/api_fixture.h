// Fixture of the tests of the exported front: the library initialised on a fresh database in a
// temporary directory, with helpers that make users with given rights and open their sessions.
#ifndef API_FIXTURE_H
#define API_FIXTURE_H

#include "auth_local_db.h"
#include "auth_manager.h"
#include "auth_perm.h"
#include "auth_test_support.h"
#include "db_ldap.h"
#include "db_role.h"
#include "db_users.h"
#include "orvik_auth.h"

#include <cstring>
#include <memory>
#include <string>

namespace authtest {

constexpr char kApiPassword[] = "Good#Pass1";

struct SessionFree {
    void operator()(orvik_auth_session *s) const { orvik_auth_session_destroy(s); }
};
using SessionPtr = std::unique_ptr<orvik_auth_session, SessionFree>;

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        db_path_ = (dir_ / "auth.db").string();
        ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
    }
    void TearDown() override {
        orvik_auth_cleanup();
        fs::remove_all(dir_);
    }

    // A local user with kApiPassword who need not change it, holding one role with these rights;
    // answers its id.
    std::string add_user(const char *name, uint32_t rights) {
        orvik_auth_user u;
        EXPECT_EQ(local_db_create_user(name, "Full Name", nullptr, kApiPassword, "system", &u), 0);
        EXPECT_EQ(auth_db_user_set_must_change_password(u.user_id, 0), 0);
        orvik_auth_permissions set;
        std::memset(&set, 0, sizeof set);
        auth_perm_from_u32(&set, rights);
        orvik_auth_role r;
        std::string role_name = std::string("role of ") + name;
        EXPECT_EQ(local_db_create_role(role_name.c_str(), nullptr, &set, "system", &r), 0);
        EXPECT_EQ(local_db_assign_role(u.user_id, r.role_id), 0);
        return u.user_id;
    }

    // A role with these rights, granted to the directory persons under ou_dn (a container) or in it
    // (a group); answers the role's id.
    static std::string grant(const char *ou_dn, uint32_t rights) {
        orvik_auth_permissions set;
        std::memset(&set, 0, sizeof set);
        auth_perm_from_u32(&set, rights);
        orvik_auth_role role;
        std::string name = std::string("grant ") + std::to_string(rights) + " " + ou_dn;
        EXPECT_EQ(local_db_create_role(name.c_str(), nullptr, &set, "test", &role), 0);
        EXPECT_EQ(auth_db_ldap_ou_role_insert(0, ou_dn, role.role_id, 1, "test"), 0);
        return role.role_id;
    }

    // Signs the user in through the export; null when that fails.
    SessionPtr open_session(const char *name, const char *password = kApiPassword) {
        orvik_auth_session *s = nullptr;
        if (orvik_auth_authenticate(name, password, ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s) != 0) return nullptr;
        return SessionPtr(s);
    }

    SessionPtr open_session_of(const char *name, uint32_t rights) {
        add_user(name, rights);
        return open_session(name);
    }

    fs::path dir_;
    std::string db_path_;
};

}  // namespace authtest

#endif
