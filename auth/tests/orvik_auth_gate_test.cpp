// The gates in front of every export that takes a session, as one table: before init, a null
// session, a dead session with bad arguments, a session without the administer right, and an
// administrator's session with bad arguments. Out pointers are checked to be cleared on refusal.
#include "api_fixture.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace authtest;

// Runs every export that takes a session through one parameterised suite. gates() builds a table
// of Gate rows, each holding a lambda that calls one export with a session, the shared Outs and a
// Target that picks real or bad arguments. The Gates fixture sets up another user, a role with no
// rights, and an administrator's and a reader's session, and run() resets the outs before each
// call so a check sees only that call's writes. Each test compares the return code with the row's
// expectations and uses Outs::cleared, with the row's OutKind bits, to check the outs. The kinds
// are distinct bits, so one row could combine them.
enum OutKind { kNoOut = 0, kUserOut = 1, kUserArray = 2, kRoleOut = 4, kRoleArray = 8 };

// Out parameters preset to a value no export hands out, so a clearing write is visible.
struct Outs {
    orvik_auth_user *user;
    orvik_auth_user *users;
    orvik_auth_role *role;
    orvik_auth_role *roles;
    int count;

    Outs() { reset(); }
    void reset() {
        // Both pointers get the address of a static sentinel: it is non-null and is never a record
        // an export returns, so a pointer still equal to it after a call shows the out was left
        // alone.
        user = users = reinterpret_cast<orvik_auth_user *>(&user_sentinel);
        role = roles = reinterpret_cast<orvik_auth_role *>(&role_sentinel);
        // -77 stands out from the 0 that a clearing write leaves, and from any real count.
        count = -77;
    }
    // The outs of these kinds are cleared.
    ::testing::AssertionResult cleared(int kinds) const {
        // This yields a message only for an out the call uses that is still not clear, so outs a
        // row never passes are not checked.
        auto check = [](bool used, bool is_clear, const char *what) {
            return used && !is_clear ? std::string(what) + " not cleared; " : std::string();
        };
        // Both array kinds share the one count field, so an array is clear only when its pointer
        // is null and the count is 0. Example: kinds 5 (kUserOut|kRoleArray) with user null and
        // roles still at the sentinel gives "roles not cleared; ".
        std::string bad = check(kinds & kUserOut, user == nullptr, "user") +
                          check(kinds & kUserArray, users == nullptr && count == 0, "users") +
                          check(kinds & kRoleOut, role == nullptr, "role") +
                          check(kinds & kRoleArray, roles == nullptr && count == 0, "roles");
        if (bad.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << bad;
    }

    // Using static inline gives each type a single address for the whole program; its contents are
    // never read, only its address.
    static inline orvik_auth_user user_sentinel{};
    static inline orvik_auth_role role_sentinel{};
};

// What a call works on: real ids of another user and of a role, or bad arguments of the call's kind.
struct Target {
    const char *user_id;
    const char *role_id;
    bool bad;
};

using Call = std::function<int(orvik_auth_session *, Outs &, const Target &)>;

struct Gate {
    const char *name;
    bool admin;       // behind the administrator gate, else behind the session check alone
    int outs;         // OutKind bits of the outs the call clears
    int want_reader;  // answer for a valid session without the administer right and good arguments
    Call call;
};

// With bad arguments, an empty string replaces the id or name that would have been passed.
const char *pick(const Target &t, const char *good) { return t.bad ? "" : good; }

// The last number of each row is what a reader's good call must answer. Only role_get and
// user_get_roles among the non-session-only rows expect 0, and user_get expects -11 even though it
// is not behind the administrator gate.
std::vector<Gate> gates() {
    return {
        {"session_validate", false, kNoOut, 0,
         [](orvik_auth_session *s, Outs &, const Target &) { return orvik_auth_session_validate(s); }},
        {"must_change_password", false, kNoOut, 0,
         [](orvik_auth_session *s, Outs &, const Target &) { return orvik_auth_must_change_password(s); }},
        {"password_expired", false, kNoOut, 0,
         [](orvik_auth_session *s, Outs &, const Target &) { return orvik_auth_password_expired(s); }},
        {"user_create", true, kUserOut, -11,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             return orvik_auth_user_create(s, pick(t, "newbie"), "New", nullptr, &o.user);
         }},
        {"user_get", false, kUserOut, -11,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             return orvik_auth_user_get(s, pick(t, t.user_id), &o.user);
         }},
        {"user_list", true, kUserArray, -11,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             // The bad argument here is a null array out, so only the count out stays observable
             // for a refused list.
             return orvik_auth_user_list(s, -1, t.bad ? nullptr : &o.users, &o.count);
         }},
        {"user_update", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) {
             orvik_auth_user u;
             // The record is zeroed first, so every field except the id is empty; snprintf
             // truncates the id to fit and NUL-terminates it.
             std::memset(&u, 0, sizeof u);
             std::snprintf(u.user_id, sizeof u.user_id, "%s", pick(t, t.user_id));
             return orvik_auth_user_update(s, &u);
         }},
        {"user_delete", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) { return orvik_auth_user_delete(s, pick(t, t.user_id)); }},
        {"user_reset_password", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) {
             return orvik_auth_user_reset_password(s, pick(t, t.user_id));
         }},
        {"user_initial_password", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) {
             char out[64];
             // The bad form passes a null buffer while still claiming 64 bytes.
             return orvik_auth_user_initial_password(s, t.bad ? nullptr : out, sizeof out);
         }},
        {"role_create", true, kRoleOut, -11,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             return orvik_auth_role_create(s, pick(t, "fresh"), nullptr, 1, &o.role);
         }},
        {"role_get", false, kRoleOut, 0,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             // On success the returned role is destroyed and the out nulled. A reader's successful
             // get therefore leaves nothing allocated, and the out ends up null just as after a
             // refusal.
             int rc = orvik_auth_role_get(s, pick(t, t.role_id), &o.role);
             orvik_auth_role_destroy(rc == 0 ? o.role : nullptr);
             if (rc == 0) o.role = nullptr;
             return rc;
         }},
        {"role_list", true, kRoleArray, -11,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             // The bad form keeps the array out but withholds the count.
             return orvik_auth_role_list(s, &o.roles, t.bad ? nullptr : &o.count);
         }},
        {"role_delete", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) { return orvik_auth_role_delete(s, pick(t, t.role_id)); }},
        {"user_assign_role", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) {
             // Only the role id is made bad; the user id stays the real one, so the refusal comes
             // from the role argument alone.
             return orvik_auth_user_assign_role(s, t.user_id, pick(t, t.role_id));
         }},
        {"user_revoke_role", true, kNoOut, -11,
         [](orvik_auth_session *s, Outs &, const Target &t) {
             // Here the user id is the bad argument, while the role id stays real.
             return orvik_auth_user_revoke_role(s, pick(t, t.user_id), t.role_id);
         }},
        {"user_get_roles", false, kRoleArray, 0,
         [](orvik_auth_session *s, Outs &o, const Target &t) {
             int rc = orvik_auth_user_get_roles(s, pick(t, t.user_id), &o.roles, &o.count);
             // A reader may read another user's roles, so on success the list is freed and the
             // outs set back to null and 0.
             if (rc == 0) {
                 orvik_auth_role_list_free(o.roles, o.count);
                 o.roles = nullptr;
                 o.count = 0;
             }
             return rc;
         }},
    };
}

class Gates : public ApiTest, public ::testing::WithParamInterface<Gate> {
protected:
    // ASSERT in SetUp stops the test if a session cannot be opened, so no test body runs against a
    // null session pointer.
    void SetUp() override {
        ApiTest::SetUp();
        other_id_ = add_user("other", ORVIK_AUTH_PERM_READ);
        orvik_auth_role r;
        orvik_auth_permissions none;
        // The role is created with every right cleared, so granting or revoking it cannot give
        // anyone extra rights during a test.
        auth_perm_clear_all(&none);
        ASSERT_EQ(local_db_create_role("spare", nullptr, &none, "system", &r), 0);
        role_id_ = r.role_id;
        admin_ = open_session_of("admin", ORVIK_AUTH_PERM_ADMIN);
        // The reader has READ and MODIFY but not the administer right, which is the only thing the
        // administrator gate should refuse on.
        reader_ = open_session_of("reader", ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_MODIFY);
        ASSERT_TRUE(admin_ && reader_);
    }
    // The good and bad targets carry the same real ids and differ only in the flag, so each lambda
    // decides which of its arguments to spoil.
    Target good() const { return {other_id_.c_str(), role_id_.c_str(), false}; }
    Target bad() const { return {other_id_.c_str(), role_id_.c_str(), true}; }
    // A list call's bad argument is one of its own outs, so with bad arguments only the outs of
    // single records are checked.
    int single_outs() const { return GetParam().outs & (kUserOut | kRoleOut); }
    // Resetting first means an out cleared by an earlier call cannot make a later refusal look as
    // if it cleared its outs.
    int run(orvik_auth_session *s, const Target &t) {
        outs_.reset();
        return GetParam().call(s, outs_, t);
    }

    std::string other_id_, role_id_;
    SessionPtr admin_, reader_;
    Outs outs_;
};

TEST_P(Gates, BeforeInitEvenANullSessionAnswersNotInitialised) {
    // After cleanup even the administrator's still-open session must be refused as not
    // initialised, so the init check comes before every other check.
    orvik_auth_cleanup();
    EXPECT_EQ(run(admin_.get(), good()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(outs_.cleared(GetParam().outs));
    // A null session and bad arguments also give NOT_INITIALIZED, which is checked before the
    // session and the arguments.
    EXPECT_EQ(run(nullptr, good()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(run(nullptr, bad()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
}

TEST_P(Gates, NullSessionIsAnInvalidArgument) {
    EXPECT_EQ(run(nullptr, good()), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_TRUE(outs_.cleared(GetParam().outs));
}

TEST_P(Gates, DeadSessionAnswersItsCodeBeforeTheArgumentsAreChecked) {
    // Every session row of the administrator is given status 1 directly in the database. The call
    // must then answer SESSION_INVALID even with bad arguments, so the session is validated before
    // the arguments.
    exec_sql("UPDATE sessions SET status = 1 WHERE user_id = (SELECT user_id FROM users WHERE username = 'admin');");
    EXPECT_EQ(run(admin_.get(), bad()), ORVIK_AUTH_ERR_SESSION_INVALID);
    // A list row's bad argument is a null out of its own, so only single-record outs are checked
    // here.
    EXPECT_TRUE(outs_.cleared(single_outs()));
}

TEST_P(Gates, ReaderIsRefusedEveryAdministrationAndNothingChanges) {
    // A snapshot of users, roles and role assignments, compared after the call to show that a
    // refused or read-only call wrote nothing.
    std::string before = query_text("SELECT group_concat(user_id || status || is_deleted || full_name) FROM users;") +
                         query_text("SELECT group_concat(role_id) FROM roles;") +
                         query_text("SELECT group_concat(user_id || role_id) FROM user_roles;");
    EXPECT_EQ(run(reader_.get(), good()), GetParam().want_reader);
    // Outs are checked only when the reader was refused; a successful read fills them.
    if (GetParam().want_reader != 0) {
        EXPECT_TRUE(outs_.cleared(GetParam().outs));
    }
    std::string after = query_text("SELECT group_concat(user_id || status || is_deleted || full_name) FROM users;") +
                        query_text("SELECT group_concat(role_id) FROM roles;") +
                        query_text("SELECT group_concat(user_id || role_id) FROM user_roles;");
    EXPECT_EQ(after, before);
    // With bad arguments the right is still tested first.
    if (GetParam().admin) {
        // Bad arguments must still get PERMISSION_DENIED, which shows the right is checked before
        // the arguments.
        EXPECT_EQ(run(reader_.get(), bad()), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    }
}

TEST_P(Gates, AdministratorWithBadArgumentsGetsInvalidArgument) {
    // Exports that take only the session have nothing to get wrong.
    EXPECT_EQ(run(admin_.get(), bad()), GetParam().admin || GetParam().outs != kNoOut ? ORVIK_AUTH_ERR_INVALID_ARG : 0);
    EXPECT_TRUE(outs_.cleared(single_outs()));
}

// Each instance is named after its row, so a failure names the export.
INSTANTIATE_TEST_SUITE_P(Exports, Gates, ::testing::ValuesIn(gates()),
                         [](const auto &info) { return std::string(info.param.name); });

// The exports that take no session, and those that read the record only, before init.
TEST(BeforeInit, ExportsWithoutSessionAnswerNotInitialisedOrReadTheRecord) {
    // 3 is preset so any write to the type out would be visible.
    int type = 3;
    orvik_auth_session *s = nullptr;
    EXPECT_EQ(orvik_auth_resolve_auth_type("ann", &type), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_authenticate("ann", kApiPassword, 0, nullptr, nullptr, &s), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_needs_setup(), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_create_initial_admin("ann", kApiPassword), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_configure_security(30, 5, 30, 8, 1, 90), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_logout(nullptr), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_change_password(nullptr, nullptr, "x", "y"), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    // session_is_valid answers 0 for a null session before init instead of an error code.
    EXPECT_EQ(orvik_auth_session_is_valid(nullptr), 0);
    orvik_auth_session record;
    // A hand-built, zeroed session record with only the AUDIT right set: the permission reads
    // below must work from the record alone, before init.
    std::memset(&record, 0, sizeof record);
    auth_perm_from_u32(&record.permissions, ORVIK_AUTH_PERM_AUDIT);
    EXPECT_EQ(orvik_auth_check_permission(&record, ORVIK_AUTH_PERM_AUDIT), 0);
    EXPECT_EQ(orvik_auth_get_permissions(&record), ORVIK_AUTH_PERM_AUDIT);
}

}  // namespace
