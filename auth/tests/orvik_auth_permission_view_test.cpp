// A user's permission view: the roles that give its rights, their own or those asked about, and
// every active command marked where those roles hold its bit.
#include "api_fixture.h"

#include <string>
#include <vector>

namespace {

using authtest::ApiTest;
using authtest::exec_sql;
using authtest::SessionPtr;

// Collects one call's result as strings, so whole lists can be compared at once.
struct View {
    int code = 0;
    std::vector<std::string> roles;     // "id:name"
    std::vector<std::string> commands;  // "bit:app:cmd:name:granted"
};

class PermissionView : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        admin_ = open_session_of("admin", ORVIK_AUTH_PERM_ADMIN);
        ASSERT_TRUE(admin_);
        // Commands 32 to 34 beside an inactive 35, and roles holding 32 and 33.
        exec_sql("INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name, is_active) VALUES"
                 " (32, 'halvo_station', 'Measure', '测量', 1), (33, 'halvo_station', 'ClearData', '', 1),"
                 " (34, 'other', 'Export', '导出', 1), (35, 'halvo_station', 'Old', '旧指令', 0);");
        // Bit 32 lands in byte 4, bit 0, so this role's set has "01" at hex characters 8 and 9.
        role("R-A", "测量员", {32});
        // Both bits fall in byte 4: bit 33 gives 0x02 and bit 35 adds 0x08, which leaves "0A". Bit
        // 35 belongs to the inactive command, so the view must skip it even though the role holds
        // it.
        role("R-B", "复核员", {33, 35});
        // The view reads role rows of any user id, one the library no longer lists too.
        exec_sql("PRAGMA foreign_keys = OFF;"
                 "INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) VALUES"
                 " ('u-two', 'R-B', 1, 't'), ('u-two', 'R-A', 1, 't');"
                 "PRAGMA foreign_keys = ON;");
    }

    // Builds a 64-byte set from 128 hex characters. Bit n is in byte n/8, and bits count from the
    // low end of that byte.
    static void role(const char *id, const char *name, std::vector<int> bits) {
        std::string set(128, '0');
        for (int bit : bits) {
            const int byte = bit / 8;
            // Reads back the byte's current value before setting the bit, so two bits in the same
            // byte add together.
            const int value = std::stoi(set.substr(size_t(byte) * 2, 2), nullptr, 16) | (1 << (bit % 8));
            static const char hex[] = "0123456789ABCDEF";
            set[size_t(byte) * 2] = hex[value >> 4];
            set[size_t(byte) * 2 + 1] = hex[value & 15];
        }
        // The set is written as a blob literal, and the row's id and name are spliced in with no
        // escaping.
        exec_sql(std::string("INSERT INTO roles (role_id, role_name, permissions, created_at, created_by) VALUES ('") +
                 id + "', '" + name + "', X'" + set + "', 1, 't');");
    }

    // Without ids the call asks for the user's own roles. Without a session the call runs under
    // the admin session.
    View view(const char *user_id, const std::vector<const char *> *ids = nullptr,
              orvik_auth_session *session = nullptr) {
        View v;
        orvik_auth_role *roles = nullptr;
        orvik_auth_command *commands = nullptr;
        // The counts start at -1, so the checks below can see whether a failed call reset them to
        // zero.
        int nr = -1, nc = -1;
        v.code = orvik_auth_user_permission_view(session != nullptr ? session : admin_.get(), user_id,
                                                 ids != nullptr ? ids->data() : nullptr,
                                                 ids != nullptr ? int(ids->size()) : 0, &roles, &nr, &commands, &nc);
        if (v.code != 0) {
            EXPECT_EQ(roles, nullptr);
            EXPECT_EQ(commands, nullptr);
            EXPECT_EQ(nr + nc, 0);
        }
        for (int i = 0; i < nr; ++i) v.roles.push_back(std::string(roles[i].role_id) + ":" + roles[i].role_name);
        for (int i = 0; i < nc; ++i)
            v.commands.push_back(std::to_string(commands[i].permission_id) + ":" + commands[i].app_name + ":" +
                                 commands[i].cmd_id + ":" + commands[i].cmd_name + ":" +
                                 std::to_string(commands[i].granted));
        // Clamps the count so a -1 left by a failed call is never passed to the free function.
        orvik_auth_role_list_free(roles, nr > 0 ? nr : 0);
        orvik_auth_free_commands(commands);
        return v;
    }

    // The active commands with the granted marks given, in permission order.
    static std::vector<std::string> marked(int measure, int clear, int exporting) {
        // Command 35 never appears in this list, because the view lists only active commands.
        return {"32:halvo_station:Measure:测量:" + std::to_string(measure),
                "33:halvo_station:ClearData::" + std::to_string(clear),
                "34:other:Export:导出:" + std::to_string(exporting)};
    }

    // Opened with admin rights in SetUp. view() uses it by default.
    SessionPtr admin_;
};

TEST_F(PermissionView, OwnRolesByIdGrantTheirCommands) {
    const View v = view("u-two");
    ASSERT_EQ(v.code, 0);
    EXPECT_EQ(v.roles, (std::vector<std::string>{"R-A:测量员", "R-B:复核员"}));
    // Bit 34 is held by neither role, so Export stays ungranted.
    EXPECT_EQ(v.commands, marked(1, 1, 0));
}

TEST_F(PermissionView, UserWithoutRolesHasNoneAndEveryCommandUngranted) {
    const View v = view("u-none");
    ASSERT_EQ(v.code, 0);
    EXPECT_TRUE(v.roles.empty());
    EXPECT_EQ(v.commands, marked(0, 0, 0));
}

TEST_F(PermissionView, RolesAskedAboutCountInTheirOrder) {
    const std::vector<const char *> ids = {"R-B", "R-GONE", "R-A"};
    const View v = view("u-none", &ids);
    ASSERT_EQ(v.code, 0);
    // The roles are returned in the order they were asked for. An id with no roles row stays in
    // the list with an empty name.
    EXPECT_EQ(v.roles, (std::vector<std::string>{"R-B:复核员", "R-GONE:", "R-A:测量员"}));
    EXPECT_EQ(v.commands, marked(1, 1, 0));
    // An empty list is no request for the user's own roles.
    orvik_auth_role *roles = nullptr;
    orvik_auth_command *commands = nullptr;
    int nr = -1, nc = -1;
    // The pointer is not null, but the count of 0 governs. So no roles are read: not these and not
    // the user's own.
    const char *none[] = {"R-A"};
    ASSERT_EQ(orvik_auth_user_permission_view(admin_.get(), "u-two", none, 0, &roles, &nr, &commands, &nc), 0);
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(nc, 3);
    EXPECT_EQ(commands[0].granted + commands[1].granted + commands[2].granted, 0);
    orvik_auth_role_list_free(roles, nr);
    orvik_auth_free_commands(commands);
}

TEST_F(PermissionView, RoleThatIsGoneOrHoldsAShortSetGrantsNothing) {
    exec_sql("PRAGMA foreign_keys = OFF;"
             "INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) VALUES ('u-ghost', 'R-GONE', 1, 't');"
             "PRAGMA foreign_keys = ON;");
    // Two bytes stop well before byte 4, so R-A's bit 32 counts as not held.
    exec_sql("UPDATE roles SET permissions = X'FFFF' WHERE role_id = 'R-A';");
    View v = view("u-ghost");
    ASSERT_EQ(v.code, 0);
    EXPECT_EQ(v.roles, std::vector<std::string>{"R-GONE:"});
    EXPECT_EQ(v.commands, marked(0, 0, 0));
    v = view("u-two");
    // u-two still gets ClearData through R-B. Measure is lost because of R-A's shortened set.
    EXPECT_EQ(v.commands, marked(0, 1, 0));
}

TEST_F(PermissionView, OnlyForAnAdministratorWithEveryArgument) {
    SessionPtr user = open_session_of("reader", ORVIK_AUTH_PERM_READ);
    ASSERT_TRUE(user);
    EXPECT_EQ(view("u-two", nullptr, user.get()).code, ORVIK_AUTH_ERR_PERMISSION_DENIED);
    EXPECT_EQ(view("").code, ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(view(nullptr).code, ORVIK_AUTH_ERR_INVALID_ARG);
    const std::vector<const char *> empty_id = {"R-A", ""};
    // One empty id fails the whole request, even though the other ids are valid.
    EXPECT_EQ(view("u-two", &empty_id).code, ORVIK_AUTH_ERR_INVALID_ARG);
    orvik_auth_role *roles = nullptr;
    orvik_auth_command *commands = nullptr;
    int nr = 0, nc = 0;
    const char *ids[] = {"R-A"};
    // A negative count is rejected even though the id array is valid.
    EXPECT_EQ(orvik_auth_user_permission_view(admin_.get(), "u-two", ids, -1, &roles, &nr, &commands, &nc),
              ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_user_permission_view(admin_.get(), "u-two", nullptr, 0, nullptr, &nr, &commands, &nc),
              ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_user_permission_view(admin_.get(), "u-two", nullptr, 0, &roles, &nr, nullptr, &nc),
              ORVIK_AUTH_ERR_INVALID_ARG);
    // The out pointer stays null after these rejections, so there is nothing to free.
    EXPECT_EQ(commands, nullptr);
    // The free function must accept null.
    orvik_auth_free_commands(nullptr);
}

TEST_F(PermissionView, FailedReadIsAnErrorNotAnEmptyView) {
    // Without the commands table, both the own-roles path and the asked-roles path must report a
    // database error rather than an empty view.
    exec_sql("DROP TABLE app_permissions;");
    EXPECT_EQ(view("u-two").code, ORVIK_AUTH_ERR_DATABASE);
    const std::vector<const char *> ids = {"R-A"};
    EXPECT_EQ(view("u-none", &ids).code, ORVIK_AUTH_ERR_DATABASE);
}

}  // namespace
