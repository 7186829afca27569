// Fixture of the sign-in tests: a fresh database, the registry with the local provider, a stand-in
// directory provider whose server accepts every password, and helpers to make users and roles.
#ifndef PROVIDER_FIXTURE_H
#define PROVIDER_FIXTURE_H

#include "auth_local_db.h"
#include "auth_manager.h"
#include "auth_perm.h"
#include "auth_test_support.h"
#include "db_role.h"
#include "db_users.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace authtest {

// Answers as a directory server that accepts every password would.
inline int directory_accepts_all(const char *username, const char *, orvik_auth_user *out) {
    int rc = auth_db_user_get_by_username(username, out);
    return rc == ORVIK_AUTH_ERR_NOT_FOUND ? ORVIK_AUTH_ERR_BAD_CREDENTIALS : rc;
}

inline const auth_provider &stand_in_directory_provider() {
    static const auth_provider p = [] {
        auth_provider d = auth_local_provider;
        d.type = ORVIK_AUTH_TYPE_LDAP;
        d.authenticate = directory_accepts_all;
        return d;
    }();
    return p;
}

constexpr char kGoodPassword[] = "Good#Pass1";

class ProviderTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_EQ(auth_manager_init(), 0);
        ASSERT_EQ(auth_manager_register_provider(&auth_local_provider), 0);
        ASSERT_EQ(auth_manager_register_provider(&stand_in_directory_provider()), 0);
    }
    void TearDown() override {
        auth_manager_cleanup();
        DbTest::TearDown();
    }

    // A local user with kGoodPassword who need not change it; answers its id.
    std::string add_local(const char *name) {
        orvik_auth_user u;
        EXPECT_EQ(local_db_create_user(name, "Full Name", nullptr, kGoodPassword, "system", &u), 0);
        EXPECT_EQ(auth_db_user_set_must_change_password(u.user_id, 0), 0);
        return u.user_id;
    }
    // A directory shadow user as sign-in or import leaves it.
    std::string add_directory(const char *name, const char *dn) {
        std::string id = std::string("ldap:") + name;
        exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at, "
                 "ldap_dn) VALUES ('" +
                 id + "', '" + name + "', 'Dir', 1, 'ldap', 0, 1, '" + dn + "');");
        return id;
    }
    std::string add_role(const char *name, std::initializer_list<int> bits) {
        orvik_auth_permissions p;
        std::memset(&p, 0, sizeof p);
        for (int b : bits) auth_perm_set(&p, b);
        orvik_auth_role r;
        EXPECT_EQ(local_db_create_role(name, nullptr, &p, "system", &r), 0);
        return r.role_id;
    }
    int sign_in(const char *name, const char *password, int type = ORVIK_AUTH_TYPE_LOCAL) {
        orvik_auth_user u;
        std::memset(&u, 0, sizeof u);
        return auth_manager_authenticate(name, password, type, &u);
    }
    orvik_auth_user user(const std::string &id) {
        orvik_auth_user u;
        EXPECT_EQ(auth_db_user_get_by_id(id.c_str(), &u), 0);
        return u;
    }
};

}  // namespace authtest

#endif
