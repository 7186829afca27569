// Sign-in and session exports: resolving the type, sign-in, validation, logout, password change,
// the password flags and the rights view.
#include "api_fixture.h"

#include "auth_crypto.h"
#include "auth_session_check.h"
#include "db_app_perm.h"
#include "process_burst.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

using namespace authtest;

// Adds helpers shared by the sign-in, session and password tests; ApiTest supplies the database
// and the initialised library.
class SignIn : public ApiTest {
protected:
    // A local user ann, a directory shadow user dora and a deleted directory user gone.
    void add_named_accounts() {
        add_user("ann", ORVIK_AUTH_PERM_READ);
        // Directory users are written straight into the table with auth_type 1 and provider 'ldap'
        // and no password hash; gone is also status 2 and is_deleted 1.
        exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at) "
                 "VALUES ('ldap:dora', 'dora', 'Dora', 1, 'ldap', 0, 1);");
        exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at, "
                 "is_deleted) VALUES ('ldap:gone', 'gone', 'Gone', 1, 'ldap', 2, 1, 1);");
    }
    // Reads the session row's status as text; these tests treat "0" as open and "1" as revoked.
    std::string row_status(const orvik_auth_session &s) {
        return query_text(std::string("SELECT status FROM sessions WHERE session_id = '") + s.session_id + "';");
    }
    // Used to prove a session record was wiped byte by byte.
    bool all_zero(const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i) {
            if (b[i] != 0) return false;
        }
        return true;
    }
};

// Null arguments are refused before the init check, and on every refusal the caller's out value
// stays 42.
TEST_F(SignIn, ResolveChecksItsArgumentsBeforeInit) {
    int type = 42;
    orvik_auth_cleanup();
    EXPECT_EQ(orvik_auth_resolve_auth_type(nullptr, &type), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_resolve_auth_type("ann", nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_resolve_auth_type("ann", &type), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(type, 42);
}

// A stored account answers its own type (ann 0, dora 1). An unknown or deleted name answers 0
// until a directory is configured and 1 afterwards. The server need not be reachable: configuring
// alone changes the answer.
TEST_F(SignIn, ResolveAnswersTheUsersOwnTypeElseWhetherTheDirectoryServes) {
    add_named_accounts();
    struct Case {
        const char *name;
        int without_directory, with_directory;
    };
    const Case cases[] = {{"ann", 0, 0}, {"dora", 1, 1}, {"nobody", 0, 1}, {"gone", 0, 1}};
    for (const Case &c : cases) {
        int type = 42;
        EXPECT_EQ(orvik_auth_resolve_auth_type(c.name, &type), 0) << c.name;
        EXPECT_EQ(type, c.without_directory) << c.name;
    }
    ASSERT_EQ(orvik_auth_ldap_configure("ldap://127.0.0.1:1", nullptr, "uid=%s,dc=lab"), 0);
    for (const Case &c : cases) {
        int type = 42;
        EXPECT_EQ(orvik_auth_resolve_auth_type(c.name, &type), 0) << c.name;
        EXPECT_EQ(type, c.with_directory) << c.name;
    }
}

// A refused sign-in's name may be a password typed into the wrong field: only account names are
// known, and any other name is answered as a keyed fingerprint that repeats for the same text.
TEST_F(SignIn, SignInSubjectKnowsAccountsAndFingerprintsTheRest) {
    add_named_accounts();
    struct Case {
        const char *name;
        int known;
    };
    // The last name is written like a password, the case the fingerprint exists for; gone is
    // deleted and counts as unknown.
    const Case cases[] = {{"ann", 1}, {"dora", 1}, {"nobody", 0}, {"gone", 0}, {"Adm1n!Pass#", 0}};
    std::vector<std::string> prints;
    for (const Case &c : cases) {
        int known = 42;
        // The buffer starts non-empty so a known name must actively clear it.
        char print[17] = "x";
        ASSERT_EQ(orvik_auth_sign_in_subject(c.name, &known, print, sizeof print), 0) << c.name;
        EXPECT_EQ(known, c.known) << c.name;
        if (c.known) {
            EXPECT_STREQ(print, "") << c.name;
            continue;
        }
        // The fingerprint is 16 lowercase hex characters, so 17 bytes hold it with its NUL.
        ASSERT_EQ(std::strlen(print), 16u) << c.name;
        EXPECT_EQ(std::string(print).find_first_not_of("0123456789abcdef"), std::string::npos) << print;
        prints.push_back(print);
        // A second call with the same text must give the same fingerprint.
        char again[17] = {};
        ASSERT_EQ(orvik_auth_sign_in_subject(c.name, &known, again, sizeof again), 0);
        EXPECT_STREQ(again, print) << c.name;
    }
    // Different names must never share a fingerprint.
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j) EXPECT_NE(prints[i], prints[j]);
    // Not the name's plain hash either: without the key nobody can try guesses against it.
    char plain[65];
    // The HMAC of "nobody" under an empty key; prints[0] belongs to "nobody", the first unknown
    // name in the table, and its first 16 hex characters must differ from this.
    ASSERT_EQ(auth_crypto_hmac_sha256_hex("nobody", 6, "", 0, plain), 0);
    EXPECT_NE(prints[0], std::string(plain, 16));
}

TEST_F(SignIn, SignInSubjectChecksItsArguments) {
    int known = 0;
    char print[17];
    EXPECT_EQ(orvik_auth_sign_in_subject(nullptr, &known, print, sizeof print), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_sign_in_subject("ann", nullptr, print, sizeof print), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_sign_in_subject("ann", &known, nullptr, sizeof print), ORVIK_AUTH_ERR_INVALID_ARG);
    // 16 bytes cannot hold 16 characters plus the NUL, so the call is refused.
    EXPECT_EQ(orvik_auth_sign_in_subject("ann", &known, print, 16), ORVIK_AUTH_ERR_INVALID_ARG);
    orvik_auth_cleanup();
    EXPECT_EQ(orvik_auth_sign_in_subject("ann", &known, print, sizeof print), ORVIK_AUTH_ERR_NOT_INITIALIZED);
}

// A successful sign-in fills the record from the call's arguments and the user row, opens a
// session row with status 0 and stamps last_login_at.
TEST_F(SignIn, SuccessHandsOutAFilledSession) {
    std::string id = add_user("ann", ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_SIGN);
    orvik_auth_session *s = nullptr;
    ASSERT_EQ(orvik_auth_authenticate("ann", kApiPassword, 0, "10.0.0.7", "bench 3", &s), 0);
    ASSERT_NE(s, nullptr);
    // The session id is 64 characters long.
    EXPECT_EQ(std::string(s->session_id).size(), 64u);
    EXPECT_EQ(s->user_id, id);
    EXPECT_STREQ(s->username, "ann");
    EXPECT_STREQ(s->ip_address, "10.0.0.7");
    EXPECT_STREQ(s->device_info, "bench 3");
    EXPECT_EQ(orvik_auth_get_permissions(s), ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_SIGN);
    EXPECT_EQ(row_status(*s), "0");
    EXPECT_EQ(query_int("SELECT last_login_at > 0 FROM users WHERE username = 'ann';"), 1);
    orvik_auth_session_destroy(s);
}

// out_given false passes a null out pointer; stored_locked sets ann's status to 1 before the
// attempt.
struct Refusal {
    const char *name;
    const char *username;
    const char *password;
    int auth_type;
    bool out_given;
    int want;
    bool stored_locked = false;
};

class SignInRefusals : public SignIn, public ::testing::WithParamInterface<Refusal> {};

// Every refused sign-in leaves the out pointer null and no session row.
TEST_P(SignInRefusals, AnswerTheirCodeWithoutASession) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at) "
             "VALUES ('ldap:dora', 'dora', 'Dora', 1, 'ldap', 0, 1);");
    const Refusal &c = GetParam();
    if (c.stored_locked) exec_sql("UPDATE users SET status = 1 WHERE username = 'ann';");
    // The out pointer starts non-null, so the test can see that the refusal sets it to null.
    orvik_auth_session sentinel;
    orvik_auth_session *s = &sentinel;
    EXPECT_EQ(
        orvik_auth_authenticate(c.username, c.password, c.auth_type, nullptr, nullptr, c.out_given ? &s : nullptr),
        c.want);
    if (c.out_given) {
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sessions;"), 0);
}

// Wrong password, unknown user and a directory user trying the local type all answer -8, so the
// answer does not tell them apart. An unknown type 7 answers -5, an unconfigured directory -30, a
// stored lock -9, and any null argument -3.
INSTANTIATE_TEST_SUITE_P(Cases, SignInRefusals,
                         ::testing::Values(Refusal{"UnknownType", "ann", kApiPassword, 7, true, -5},
                                           Refusal{"DirectoryNotConfigured", "dora", "x", 1, true, -30},
                                           Refusal{"WrongPassword", "ann", "Wrong#Pass1", 0, true, -8},
                                           Refusal{"UnknownUser", "nobody", kApiPassword, 0, true, -8},
                                           Refusal{"DirectoryUserSigningInLocally", "dora", kApiPassword, 0, true, -8},
                                           Refusal{"StoredLocked", "ann", kApiPassword, 0, true, -9, true},
                                           Refusal{"NullName", nullptr, kApiPassword, 0, true, -3},
                                           Refusal{"NullPassword", "ann", nullptr, 0, true, -3},
                                           Refusal{"NullOut", "ann", kApiPassword, 0, false, -3}),
                         [](const auto &info) { return std::string(info.param.name); });

// One way a session ends outside its holder, and the end reason that should be reported for it.
struct Ending {
    const char *name;
    const char *act;  // SQL run on the database, or a named library act
    int reason;
};

class SessionEndings : public SignIn, public ::testing::WithParamInterface<Ending> {};

// Each way a session is ended elsewhere is told apart after the validation that finds it, and the
// asking changes nothing.
TEST_P(SessionEndings, NameTheirReason) {
    const std::string id = add_user("ann", ORVIK_AUTH_PERM_READ);
    add_user("bob", ORVIK_AUTH_PERM_READ);
    SessionPtr s = open_session("ann");
    ASSERT_TRUE(s);
    SessionPtr other = open_session("bob");
    ASSERT_TRUE(other);
    const Ending &c = GetParam();
    // An empty act does nothing, the three named acts call the library or revoke ann's rows, and
    // any other text is run as SQL.
    const std::string act = c.act;
    if (act == "reset") {
        ASSERT_EQ(local_db_reset_password(id.c_str(), "Handed#Out42"), 0);
    } else if (act == "delete") {
        ASSERT_EQ(local_db_delete_user(id.c_str()), 0);
    } else if (act == "signed out elsewhere") {
        exec_sql("UPDATE sessions SET status = 1 WHERE user_id = '" + id + "';");
    } else if (!act.empty()) {
        exec_sql(c.act);
    }
    // The reason is asked only after the validation that discovers the end; the still-valid case
    // skips it.
    if (c.reason != ORVIK_AUTH_SESSION_END_NONE) {
        EXPECT_EQ(orvik_auth_session_validate(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    }
    int reason = -1;
    ASSERT_EQ(orvik_auth_session_end_reason(s.get(), &reason), 0);
    EXPECT_EQ(reason, c.reason);
    // Asking twice gives the same answer, so asking changes nothing.
    EXPECT_EQ(orvik_auth_session_end_reason(s.get(), &reason), 0);
    EXPECT_EQ(reason, c.reason);
    // Bob's session must stay untouched whatever happened to ann's.
    EXPECT_EQ(orvik_auth_session_end_reason(other.get(), &reason), 0);
    EXPECT_EQ(reason, ORVIK_AUTH_SESSION_END_NONE);
}

// Locked (status 1) and disabled (status 2) report the same reason. The expired case moves only
// ann's sessions, found through a join on the username, back to time 1.
INSTANTIATE_TEST_SUITE_P(Cases, SessionEndings,
                         ::testing::Values(Ending{"StillValid", "", ORVIK_AUTH_SESSION_END_NONE},
                                           Ending{"Expired",
                                                  "UPDATE sessions SET expires_at = 1 WHERE session_id IN "
                                                  "(SELECT s.session_id FROM sessions s JOIN users u USING (user_id) "
                                                  "WHERE u.username = 'ann');",
                                                  ORVIK_AUTH_SESSION_END_EXPIRED},
                                           Ending{"Disabled", "UPDATE users SET status = 2 WHERE username = 'ann';",
                                                  ORVIK_AUTH_SESSION_END_USER_DISABLED},
                                           Ending{"Locked", "UPDATE users SET status = 1 WHERE username = 'ann';",
                                                  ORVIK_AUTH_SESSION_END_USER_DISABLED},
                                           Ending{"Deleted", "delete", ORVIK_AUTH_SESSION_END_USER_DELETED},
                                           Ending{"PasswordReset", "reset", ORVIK_AUTH_SESSION_END_PASSWORD_RESET},
                                           Ending{"SignedOutElsewhere", "signed out elsewhere",
                                                  ORVIK_AUTH_SESSION_END_REVOKED}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SignIn, EndReasonChecksItsArguments) {
    int reason = 0;
    // A zeroed record has an empty id, so it is refused as an invalid argument even while
    // initialised.
    orvik_auth_session empty{};
    EXPECT_EQ(orvik_auth_session_end_reason(nullptr, &reason), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_session_end_reason(&empty, nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_session_end_reason(&empty, &reason), ORVIK_AUTH_ERR_INVALID_ARG);
    // Once a non-empty id is set after cleanup, the answer turns to not initialised, so the
    // argument checks come before the init check.
    orvik_auth_cleanup();
    std::strcpy(empty.session_id, "x");
    EXPECT_EQ(orvik_auth_session_end_reason(&empty, &reason), ORVIK_AUTH_ERR_NOT_INITIALIZED);
}

// Even before init, the out pointer is set to null.
TEST_F(SignIn, SignInBeforeInitAnswersNotInitialised) {
    orvik_auth_cleanup();
    orvik_auth_session sentinel;
    orvik_auth_session *s = &sentinel;
    EXPECT_EQ(orvik_auth_authenticate("ann", kApiPassword, 0, nullptr, nullptr, &s), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(s, nullptr);
}

// An expired password still signs in and only reports itself; it does not set the must-change
// flag.
TEST_F(SignIn, ExpiredPasswordSignsInAndIsReported) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    exec_sql("UPDATE users SET password_expires_at = strftime('%s','now') - 10;");
    SessionPtr s = open_session("ann");
    ASSERT_TRUE(s);
    EXPECT_EQ(orvik_auth_password_expired(s.get()), 1);
    EXPECT_EQ(orvik_auth_must_change_password(s.get()), 0);
    // The flag is read live from the user row: clearing the expiry changes the answer without a
    // new sign-in.
    exec_sql("UPDATE users SET password_expires_at = 0;");
    EXPECT_EQ(orvik_auth_password_expired(s.get()), 0);
}

TEST_F(SignIn, ValidationRefreshesAndARevokedSessionStaysDead) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    SessionPtr s = open_session("ann");
    ASSERT_TRUE(s);
    // The session is 5 seconds from expiry and the user row gains the must-change flag.
    exec_sql("UPDATE sessions SET expires_at = strftime('%s','now') + 5;");
    exec_sql("UPDATE users SET must_change_password = 1;");
    // Validation moves expires_at more than 60 seconds past now and copies must_change_password
    // into the record.
    EXPECT_EQ(orvik_auth_session_validate(s.get()), 0);
    EXPECT_GT(s->expires_at, auth_now() + 60);
    EXPECT_EQ(s->must_change_password, 1);
    EXPECT_EQ(orvik_auth_must_change_password(s.get()), 1);
    EXPECT_EQ(orvik_auth_session_is_valid(s.get()), 1);

    // Disabling the user makes is_valid answer 0 and also writes status 1 to the session row.
    exec_sql("UPDATE users SET status = 2;");
    EXPECT_EQ(orvik_auth_session_is_valid(s.get()), 0);
    EXPECT_EQ(row_status(*s), "1");
    // Re-enabling the user does not revive the session: validation and both flag exports answer
    // -10.
    exec_sql("UPDATE users SET status = 0;");
    EXPECT_EQ(orvik_auth_session_validate(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    EXPECT_EQ(orvik_auth_must_change_password(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    EXPECT_EQ(orvik_auth_password_expired(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    EXPECT_EQ(orvik_auth_session_is_valid(nullptr), 0);
    EXPECT_EQ(orvik_auth_session_validate(nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
}

// Each sign-in gets a new id, and a second sign-in does not end the first session.
TEST_F(SignIn, SigningInAgainLeavesEarlierSessionsValid) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    SessionPtr first = open_session("ann");
    SessionPtr second = open_session("ann");
    ASSERT_TRUE(first && second);
    EXPECT_STRNE(first->session_id, second->session_id);
    EXPECT_EQ(orvik_auth_session_validate(first.get()), 0);
    EXPECT_EQ(orvik_auth_session_validate(second.get()), 0);
}

TEST_F(SignIn, LogoutRevokesTheRowAndFreesTheRecord) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    SessionPtr s = open_session("ann");
    ASSERT_TRUE(s);
    std::string id = s->session_id;
    // Logout takes the record over, so it is released from the SessionPtr before the call; the row
    // becomes status 1.
    EXPECT_EQ(orvik_auth_logout(s.release()), 0);
    EXPECT_EQ(query_text("SELECT status FROM sessions WHERE session_id = '" + id + "';"), "1");
    EXPECT_EQ(orvik_auth_logout(nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
}

// After a failed logout the record is still the caller's: wiped when it named a row, as it was
// when its id was empty.
TEST_F(SignIn, FailedLogoutLeavesTheRecordToTheCaller) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    SessionPtr s = open_session("ann");
    ASSERT_TRUE(s);
    exec_sql("UPDATE sessions SET status = 1;");
    // The row is already revoked, so logout answers not found and zeroes the record without
    // freeing it; the SessionPtr still frees it.
    EXPECT_EQ(orvik_auth_logout(s.get()), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_TRUE(all_zero(s.get(), sizeof *s));

    SessionPtr blank = open_session("ann");
    ASSERT_TRUE(blank);
    // With an empty id, logout refuses the call and leaves the record's other fields as they were.
    blank->session_id[0] = '\0';
    EXPECT_EQ(orvik_auth_logout(blank.get()), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_STREQ(blank->username, "ann");
}

TEST_F(SignIn, SessionExportsBeforeInit) {
    add_user("ann", ORVIK_AUTH_PERM_ADMIN);
    SessionPtr s = open_session("ann");
    ASSERT_TRUE(s);
    orvik_auth_cleanup();
    // After cleanup, every export that needs the database answers not initialised, for a real
    // record and for null alike, while is_valid only answers 0.
    for (orvik_auth_session *p : {s.get(), static_cast<orvik_auth_session *>(nullptr)}) {
        EXPECT_EQ(orvik_auth_session_validate(p), ORVIK_AUTH_ERR_NOT_INITIALIZED);
        EXPECT_EQ(orvik_auth_session_is_valid(p), 0);
        EXPECT_EQ(orvik_auth_logout(p), ORVIK_AUTH_ERR_NOT_INITIALIZED);
        EXPECT_EQ(orvik_auth_change_password(p, nullptr, "New#Pass22", "New#Pass22"), ORVIK_AUTH_ERR_NOT_INITIALIZED);
        EXPECT_EQ(orvik_auth_must_change_password(p), ORVIK_AUTH_ERR_NOT_INITIALIZED);
        EXPECT_EQ(orvik_auth_password_expired(p), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    }
    // The rights view is read from the record alone.
    EXPECT_EQ(orvik_auth_check_permission(s.get(), ORVIK_AUTH_PERM_ADMIN), 0);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), ORVIK_AUTH_PERM_ADMIN);
}

// The rights in the record, the mask asked about, and the expected answer of check_permission.
struct Mask {
    uint32_t rights;
    uint32_t mask;
    int want;
};

class CheckPermission : public ::testing::TestWithParam<Mask> {};

TEST_P(CheckPermission, SharesAtLeastOneBit) {
    // The session is built in memory only, so the check needs no database and no init.
    orvik_auth_session s;
    std::memset(&s, 0, sizeof s);
    auth_perm_from_u32(&s.permissions, GetParam().rights);
    // Bit 40 lies beyond the 32-bit rights; get_permissions must still answer exactly the 32
    // rights bits.
    auth_perm_set(&s.permissions, 40);  // command bits never count as rights
    EXPECT_EQ(orvik_auth_check_permission(&s, GetParam().mask), GetParam().want);
    EXPECT_EQ(orvik_auth_get_permissions(&s), GetParam().rights);
}

// The check passes when the rights and the mask share any bit. ADMIN shares a bit with 64 and READ
// does not (-11); 1 and 2 each meet 3, while 4 does not; an empty mask or empty rights never
// passes; the top bit works like any other.
INSTANTIATE_TEST_SUITE_P(Masks, CheckPermission,
                         ::testing::Values(Mask{ORVIK_AUTH_PERM_ADMIN, 64, 0}, Mask{ORVIK_AUTH_PERM_READ, 64, -11},
                                           Mask{1, 3, 0}, Mask{2, 3, 0}, Mask{4, 3, -11}, Mask{0xFFFFFFFFu, 0, -11},
                                           Mask{0, 0xFFFFFFFFu, -11}, Mask{0x80000000u, 0x80000000u, 0}));

TEST(CheckPermissionNull, AnswersInvalidArgumentAndEmptyRights) {
    EXPECT_EQ(orvik_auth_check_permission(nullptr, 64), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_get_permissions(nullptr), 0u);
}

// Each test starts with ann signed in through s_.
class ChangePassword : public SignIn {
protected:
    void SetUp() override {
        SignIn::SetUp();
        add_user("ann", ORVIK_AUTH_PERM_READ);
        s_ = open_session("ann");
        ASSERT_TRUE(s_);
    }
    SessionPtr s_;
};

TEST_F(ChangePassword, ConfirmationMismatchIsRefusedBeforeTheSessionIsLookedAt) {
    // The session is revoked first, so any answer other than -10 shows a check that runs before
    // the session is looked at.
    exec_sql("UPDATE sessions SET status = 1;");
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "New#Pass22", "New#Pass23"), -3);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "New#Pass22", "New#Pass22x"), -3);
    // Mismatched, empty or null new passwords, or a null session, all answer -3 before the session
    // lookup.
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "", ""), -3);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, nullptr, "New#Pass22"), -3);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "New#Pass22", nullptr), -3);
    EXPECT_EQ(orvik_auth_change_password(nullptr, kApiPassword, "New#Pass22", "New#Pass22"), -3);
    // The same request with matching texts now meets the revoked session and changes nothing.
    std::string hash = query_text("SELECT password_hash FROM users;");
    // Matching texts reach the revoked session (-10), and the stored hash stays the same.
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "New#Pass22", "New#Pass22"), -10);
    EXPECT_EQ(query_text("SELECT password_hash FROM users;"), hash);
}

TEST_F(ChangePassword, OldPasswordRulesAndPolicy) {
    // A wrong old password answers -8 and a null one -3; a new password that fails the policy
    // answers -3. None of these adds to failed_login_count.
    EXPECT_EQ(orvik_auth_change_password(s_.get(), "Wrong#Pass1", "New#Pass22", "New#Pass22"), -8);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), nullptr, "New#Pass22", "New#Pass22"), -3);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "weak", "weak"), -3);
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users;"), 0);
}

// With the must-change flag set, an empty old password is accepted once; the change clears the
// flag in the record and in the database, so a second empty old password answers -3.
TEST_F(ChangePassword, MustChangeAllowsAnEmptyOldPasswordOnceAndClearsTheFlag) {
    exec_sql("UPDATE users SET must_change_password = 1;");
    ASSERT_EQ(orvik_auth_must_change_password(s_.get()), 1);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), "", "New#Pass22", "New#Pass22"), 0);
    EXPECT_EQ(s_->must_change_password, 0);
    EXPECT_EQ(orvik_auth_must_change_password(s_.get()), 0);
    EXPECT_EQ(orvik_auth_change_password(s_.get(), "", "New#Pass33", "New#Pass33"), -3);
    // The session survives the change and the new password signs in.
    EXPECT_EQ(orvik_auth_session_validate(s_.get()), 0);
    EXPECT_FALSE(open_session("ann", kApiPassword));
    EXPECT_TRUE(open_session("ann", "New#Pass22"));
}

// The change ends ann's other session, but her current session and bea's stay valid.
TEST_F(ChangePassword, EndsEveryOtherSessionOfTheUserOnly) {
    SessionPtr other = open_session("ann");
    add_user("bea", ORVIK_AUTH_PERM_READ);
    SessionPtr someone_else = open_session("bea");
    ASSERT_TRUE(other && someone_else);
    ASSERT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "New#Pass22", "New#Pass22"), 0);
    EXPECT_EQ(orvik_auth_session_validate(other.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    EXPECT_EQ(orvik_auth_session_validate(s_.get()), 0);
    EXPECT_EQ(orvik_auth_session_validate(someone_else.get()), 0);
}

// The new hash and the end of the other sessions are one change: when the revocation fails, the old
// password still holds and the other session lives on.
TEST_F(ChangePassword, FailedRevocationKeepsTheOldPassword) {
    SessionPtr other = open_session("ann");
    ASSERT_TRUE(other);
    std::string hash = query_text("SELECT password_hash FROM users;");
    // The trigger makes any update of a session's status fail, so revoking the other sessions
    // fails inside the change.
    exec_sql("CREATE TRIGGER keep_sessions BEFORE UPDATE OF status ON sessions "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(orvik_auth_change_password(s_.get(), kApiPassword, "New#Pass22", "New#Pass22"), ORVIK_AUTH_ERR_DATABASE);
    exec_sql("DROP TRIGGER keep_sessions;");
    // The hash is unchanged after the failed revocation, so the new hash was not kept alone.
    EXPECT_EQ(query_text("SELECT password_hash FROM users;"), hash);
    EXPECT_EQ(orvik_auth_session_validate(other.get()), 0);
}

// Every refusal that answers -8 costs one password verification, whether or not the name has a
// stored hash, so the time taken does not tell which names exist.
struct WorkCase {
    // label names the case; username and password are sent with the local type.
    const char *label;
    const char *username;
    const char *password;
};

class RefusalWork : public SignIn, public ::testing::WithParamInterface<WorkCase> {};

TEST_P(RefusalWork, SpendsOneVerification) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    add_user("gone", ORVIK_AUTH_PERM_READ);
    add_user("off", ORVIK_AUTH_PERM_READ);
    exec_sql("UPDATE users SET is_deleted = 1 WHERE username = 'gone';");
    exec_sql("UPDATE users SET status = 2 WHERE username = 'off';");
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at) "
             "VALUES ('ldap:dora', 'dora', 'Dora', 1, 'ldap', 0, 1);");
    // A counter of password verifications; every case must raise it by exactly one.
    const uint64_t before = auth_crypto_verify_count();
    orvik_auth_session *s = nullptr;
    EXPECT_EQ(
        orvik_auth_authenticate(GetParam().username, GetParam().password, ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
        ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    EXPECT_EQ(auth_crypto_verify_count() - before, 1u);
}

// The right password for an unknown name and the fixture password for deleted, disabled and
// directory names all answer -8 like a wrong password.
INSTANTIATE_TEST_SUITE_P(Names, RefusalWork,
                         ::testing::Values(WorkCase{"WrongPassword", "ann", "Wrong#Pass1"},
                                           WorkCase{"UnknownName", "nobody", "Wrong#Pass1"},
                                           WorkCase{"UnknownNameRightPassword", "nobody", kApiPassword},
                                           WorkCase{"DeletedName", "gone", kApiPassword},
                                           WorkCase{"DisabledName", "off", kApiPassword},
                                           WorkCase{"DirectoryName", "dora", kApiPassword}),
                         [](const auto &info) { return std::string(info.param.label); });

// A failure that cannot be counted is a database failure, never a wrong password left uncounted.
TEST_F(SignIn, FailedCountThatCannotBeWrittenAnswersDatabase) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    // The trigger refuses only an increase of the count, so the sign-in up to that write runs as
    // usual.
    exec_sql("CREATE TRIGGER keep_count BEFORE UPDATE OF failed_login_count ON users "
             "WHEN NEW.failed_login_count > OLD.failed_login_count BEGIN SELECT RAISE(ABORT, 'busy'); END;");
    orvik_auth_session *s = nullptr;
    EXPECT_EQ(orvik_auth_authenticate("ann", "Wrong#Pass1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
              ORVIK_AUTH_ERR_DATABASE);
}

// Processes on one database: every attempt gets its real answer (a lock held by another process is
// waited for), and every wrong password is counted.
TEST_F(SignIn, ParallelProcessesAreAllAnsweredAndEveryFailureCounted) {
    add_user("ann", ORVIK_AUTH_PERM_READ);
    add_user("bea", ORVIK_AUTH_PERM_READ);
    // The limit is raised so that 50 counted failures do not lock ann during the test.
    exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('security.max_failed_login_attempts', '1000');");
    // The parent closes the library before forking; each child opens its own with init, and the
    // parent reopens after all children end.
    orvik_auth_cleanup();

    constexpr int kProcesses = 2;
    constexpr int kRounds = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit status: 0 when every answer was the expected one, else the number of the first
            // unexpected answer's round plus one.
            int status = 0;
            // Exit code 100 marks a child whose init failed.
            if (orvik_auth_init(db_path_.c_str()) != ORVIK_AUTH_OK) _exit(100);
            // The loop stops after the first unexpected answer, so the exit code names that round.
            for (int i = 0; i < kRounds && status == 0; ++i) {
                orvik_auth_session *s = nullptr;
                if (orvik_auth_authenticate("ann", "Wrong#Pass1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s) !=
                    ORVIK_AUTH_ERR_BAD_CREDENTIALS) {
                    status = i + 1;
                }
                // Each round also opens and logs out one bea session, so the database sees a
                // revocation write next to each counted failure.
                if (orvik_auth_authenticate("bea", kApiPassword, ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s) != 0) {
                    status = i + 1;
                } else if (orvik_auth_logout(s) != 0) {
                    status = i + 1;
                }
            }
            orvik_auth_cleanup();
            // _exit ends the child without running the parent's exit handlers or test teardown.
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "first unexpected answer in round " << WEXITSTATUS(status);
    }
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
    // 2 processes × 25 rounds = 50 counted failures and 50 revoked bea sessions.
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE username = 'ann';"), kProcesses * kRounds);
    EXPECT_EQ(query_int("SELECT count(*) FROM sessions WHERE status = 1;"), kProcesses * kRounds);
}

// The one-time password an administrator's reset hands out, known to the test.
constexpr char kHandedOut[] = "Handed#Out2024";
// The password ann picks to replace the handed-out one.
constexpr char kOwnChoice[] = "Own#Choice2024";

// Each child opens the library on the shared file, answers one sign-in and closes it again.
int sign_in_in_child(const std::string &db_path, const char *name, const char *password) {
    // A failed init answers GENERAL, which no expected outcome uses.
    if (orvik_auth_init(db_path.c_str()) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_GENERAL;
    orvik_auth_session *s = nullptr;
    const int rc = orvik_auth_authenticate(name, password, ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s);
    orvik_auth_session_destroy(s);
    orvik_auth_cleanup();
    return rc;
}

// Two processes with one fresh one-time password, round after round: one of them signs in, the
// other is told the password was used, and one session is open.
TEST_F(SignIn, OneTimePasswordOpensOneSessionAcrossProcesses) {
    const std::string ann = add_user("ann", ORVIK_AUTH_PERM_READ);
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(local_db_reset_password(ann.c_str(), kHandedOut), 0);
        orvik_auth_cleanup();
        // The reset ends the previous round's session, which is why exactly one open session is
        // expected in every round.
        std::vector<int> answers = run_burst(2, [&] { return sign_in_in_child(db_path_, "ann", kHandedOut); });
        ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
        // Sorted, the negative refusal comes before the 0 of the success, matching the expected
        // vector.
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, (std::vector<int>{ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED, 0})) << "round " << round;
        EXPECT_EQ(query_int("SELECT count(*) FROM sessions WHERE status = 0;"), 1) << "round " << round;
    }
}

// After the first sign-in has replaced the handed-out password, the owner cannot take it back:
// whoever saw it handed out could sign in as the owner for ever.
TEST_F(SignIn, ChangeBackToTheOneTimePasswordIsRefused) {
    const std::string ann = add_user("ann", ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(local_db_reset_password(ann.c_str(), kHandedOut), 0);
    SessionPtr s = open_session("ann", kHandedOut);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(orvik_auth_change_password(s.get(), kHandedOut, kOwnChoice, kOwnChoice), 0);
    // Choosing the handed-out password again is refused as an invalid argument.
    EXPECT_EQ(orvik_auth_change_password(s.get(), kOwnChoice, kHandedOut, kHandedOut), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(open_session("ann", kHandedOut), nullptr);
    EXPECT_NE(open_session("ann", kOwnChoice), nullptr);
    // The next reset draws another one, and only that one is kept for the comparison.
    ASSERT_EQ(local_db_reset_password(ann.c_str(), "Second#Hand2024"), 0);
    SessionPtr again = open_session("ann", "Second#Hand2024");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(orvik_auth_change_password(again.get(), "Second#Hand2024", "Second#Hand2024", "Second#Hand2024"),
              ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_change_password(again.get(), "Second#Hand2024", kHandedOut, kHandedOut), 0);
}

// Thirty processes guessing at once against a limit of five: no more than five wrong passwords are
// ever checked, and the account is locked for the right one too.
TEST_F(SignIn, ParallelGuessesStopAtTheLimit) {
    // Of 30 children, 4 answer -8 and 26 answer locked, while the count stops at exactly 5, so the
    // fifth counted wrong guess is itself answered as locked.
    add_user("ann", ORVIK_AUTH_PERM_READ);
    exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('security.max_failed_login_attempts', '5');");
    orvik_auth_cleanup();
    const std::vector<int> answers = run_burst(30, [&] { return sign_in_in_child(db_path_, "ann", "Wrong#Pass1"); });
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
    const auto wrong = std::count(answers.begin(), answers.end(), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    const auto locked = std::count(answers.begin(), answers.end(), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(wrong, 4);
    EXPECT_EQ(locked, 26);
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE username = 'ann';"), 5);
    orvik_auth_session *s = nullptr;
    // The correct password is refused once the account is locked.
    EXPECT_EQ(orvik_auth_authenticate("ann", kApiPassword, ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
              ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(s, nullptr);
}

// An attempt whose outcome says nothing about the password is not left counted: after four wrong
// guesses the right one still signs in, and a success clears the count.
TEST_F(SignIn, RightPasswordAfterGuessesBelowTheLimitSignsInAndClearsTheCount) {
    // Four wrong guesses stay below the limit of 5, so the right password still signs in; the
    // success resets the count to 0 and leaves account_locked_until NULL.
    add_user("ann", ORVIK_AUTH_PERM_READ);
    exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('security.max_failed_login_attempts', '5');");
    for (int i = 0; i < 4; ++i) {
        orvik_auth_session *s = nullptr;
        ASSERT_EQ(orvik_auth_authenticate("ann", "Wrong#Pass1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
                  ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    }
    EXPECT_NE(open_session("ann"), nullptr);
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE username = 'ann';"), 0);
    EXPECT_EQ(query_text("SELECT IFNULL(account_locked_until, 'none') FROM users WHERE username = 'ann';"), "none");
}

// A sign-in that asks for the station's use command and is refused for the lack of it leaves the
// handed-out password unspent: once the command is granted, the same password signs in.
TEST_F(SignIn, RefusalForTheMissingCommandKeepsTheOneTimePassword) {
    // Command 300 ('st', 'use') exists but is not yet granted to any role.
    exec_sql(
        "INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name) VALUES (300, 'st', 'use', 'Use');");
    const std::string ann = add_user("ann", ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(local_db_reset_password(ann.c_str(), kHandedOut), 0);
    struct Case {
        const char *app, *cmd;
        int want;
    };
    // A missing grant and an unknown command both answer permission denied; an empty app name
    // answers invalid argument. None of these opens a session, adds a failure or spends the
    // handed-out password.
    const Case before[] = {{"st", "use", ORVIK_AUTH_ERR_PERMISSION_DENIED},
                           {"st", "unknown", ORVIK_AUTH_ERR_PERMISSION_DENIED},
                           {"", "use", ORVIK_AUTH_ERR_INVALID_ARG}};
    for (const Case &c : before) {
        orvik_auth_session *s = nullptr;
        EXPECT_EQ(orvik_auth_authenticate_command("ann", kHandedOut, ORVIK_AUTH_TYPE_LOCAL, c.app, c.cmd, nullptr,
                                                  nullptr, &s, nullptr),
                  c.want)
            << c.cmd;
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE username = 'ann';"), 0);
    EXPECT_EQ(query_int("SELECT count(*) FROM sessions;"), 0);
    // Ann's role is read from user_roles so command 300 can be granted to it.
    const std::string role = query_text("SELECT role_id FROM user_roles WHERE user_id = '" + ann + "';");
    ASSERT_EQ(auth_db_role_grant_permission(role.c_str(), 300), 0);
    orvik_auth_session *s = nullptr;
    ASSERT_EQ(orvik_auth_authenticate_command("ann", kHandedOut, ORVIK_AUTH_TYPE_LOCAL, "st", "use", nullptr, nullptr,
                                              &s, nullptr),
              0);
    // The first successful use of the handed-out password asks for a change.
    EXPECT_EQ(s->must_change_password, 1);
    orvik_auth_session_destroy(s);
    s = nullptr;
    // A second use of the same handed-out password is refused as expired.
    EXPECT_EQ(orvik_auth_authenticate_command("ann", kHandedOut, ORVIK_AUTH_TYPE_LOCAL, "st", "use", nullptr, nullptr,
                                              &s, nullptr),
              ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED);
}

}  // namespace
