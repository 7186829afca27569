// The exported directory administration against a private slapd: the administrator gate of every
// export, sources and search bases with their stored password, directory reads, the import of a
// person, container grants, members, and where a user's rights come from.
#include "SlapdEnvironment.h"
#include "api_fixture.h"
#include "auth_ldap_pool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace authtest;
using halvo::testing::BindAnsweringListener;
using halvo::testing::SlapdFixture;

// Tests the exported directory administration against a slapd instance that the environment
// registered by addSlapdEnvironment runs and publishes through g_server. source_record and
// entry_of fill the fixed-size char fields of the interface records through set(). LdapAdminTest
// opens an administrator's and a reader's session and shuts the directory pool down before ApiTest
// tears down. The gate suite wraps each export in one of five adapters, which preset the outs and
// report whether they were cleared. The other tests seed rows through the auth_db helpers or raw
// SQL, call the exports, and check results through query_text and query_int.
constexpr const char *kSuffix = SlapdFixture::kSuffix;
// The three container DNs nest: UV-Vis lies under Spectroscopy, which lies under Chemistry. The
// grant and membership tests below depend on this order.
constexpr const char *kUvVis = "ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kSpectroscopy = "ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kChemistry = "ou=Chemistry,ou=Labs,dc=halvo,dc=test";

// It is filled through the address handed to addSlapdEnvironment, and source_record and the tests
// dereference it, so they depend on it being set before any test runs.
SlapdFixture *g_server = nullptr;

// Registering in a namespace-scope initialiser makes the environment exist before the tests are
// listed.
const auto *const g_env = halvo::testing::addSlapdEnvironment(&g_server);

template <size_t N>
void set(char (&field)[N], const std::string &text) {
    // snprintf writes at most N-1 characters and always adds a NUL. Example: a 6-byte field given
    // "ldap:alice" holds "ldap:".
    std::snprintf(field, N, "%s", text.c_str());
}

// The default password is the reader account's; passing "" creates a source with no stored
// password, which the redirect cases rely on.
orvik_auth_ldap_source source_record(const char *name, const char *password = SlapdFixture::kReaderPassword) {
    orvik_auth_ldap_source s{};
    set(s.name, name);
    set(s.server_uri, g_server->ldapUri());
    set(s.base_dn, kSuffix);
    set(s.admin_bind_dn, SlapdFixture::kReaderDn);
    set(s.admin_password, password);
    s.timeout_seconds = 5;
    s.is_active = 1;
    return s;
}

// Empty display name and mail are the defaults, so a bare entry_of("bob") exercises the import's
// fallbacks for both.
orvik_auth_ldap_entry entry_of(const char *uid, const char *display = "", const char *mail = "") {
    orvik_auth_ldap_entry e{};
    set(e.dn, SlapdFixture::personDn(uid));
    set(e.username, uid);
    set(e.display_name, display);
    set(e.mail, mail);
    return e;
}

// The library initialised with an administrator's and a reader's session; the pool is emptied
// after each test.
class LdapAdminTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        admin_ = open_session_of("admin", ORVIK_AUTH_PERM_ADMIN);
        // The reader has only READ, so every administration export must refuse it.
        reader_ = open_session_of("reader", ORVIK_AUTH_PERM_READ);
        ASSERT_TRUE(admin_ && reader_);
    }
    void TearDown() override {
        // The pool is emptied before ApiTest tears down, so no pooled connection outlives the
        // library state of this test.
        auth_ldap_dir_pool_shutdown();
        ApiTest::TearDown();
    }

    int add_source(const orvik_auth_ldap_source &s) {
        // If the add fails, the EXPECT records the failure and the id stays 0, which other exports
        // read as "first active source".
        int id = 0;
        EXPECT_EQ(orvik_auth_ldap_source_add(admin_.get(), &s, &id), 0);
        return id;
    }
    int add_source(const char *name = "corp") { return add_source(source_record(name)); }

    std::string add_role(const char *name, uint32_t rights) {
        orvik_auth_permissions set;
        // The set is cleared before the bits are copied in, so the role holds exactly the rights
        // given and nothing else.
        auth_perm_clear_all(&set);
        auth_perm_from_u32(&set, rights);
        orvik_auth_role r;
        EXPECT_EQ(local_db_create_role(name, nullptr, &set, "system", &r), 0);
        return r.role_id;
    }

    // A directory user as sign-in leaves it: the shadow user and its DN, without roles.
    std::string add_directory_user(const char *uid, const std::string &dn) {
        // The shadow user is made and inserted without any role, and the DN is stored only when
        // one is given, so an empty DN leaves a directory user with no place in the tree.
        orvik_auth_user u;
        EXPECT_EQ(auth_db_user_make_ldap_shadow(uid, "", "", "system", &u), 0);
        EXPECT_EQ(auth_db_user_insert(&u), 0);
        if (!dn.empty()) {
            EXPECT_EQ(auth_db_user_set_ldap_dn(u.user_id, dn.c_str()), 0);
        }
        return u.user_id;
    }

    int import(const orvik_auth_ldap_entry &e, const char *role, char *out = nullptr, size_t size = 0) {
        // Source 0 is always passed, and the id buffer is optional; with no buffer, size 0 goes
        // with the null pointer.
        return orvik_auth_ldap_import_user(admin_.get(), 0, &e, role, out, size);
    }

    std::string admin_id() { return admin_->user_id; }

    SessionPtr admin_, reader_;
};

// ---- The administrator gate of every export ------------------------------------------------------

// One call of an export with outs preset to values no export hands out; bad = arguments the export
// refuses. *cleared tells whether the outs given were cleared.
using GateCall = std::function<int(orvik_auth_session *, bool bad, bool *cleared)>;

// Each row names the export, the code an administrator gets for its bad arguments, and the adapter
// that makes the call and reports clearing.
struct GateCase {
    const char *name;
    int admin_bad;  // an administrator's answer to the bad arguments
    GateCall call;
};

template <typename T>
T *junk() {
    // There is one zero-filled static per type. Its address serves only as a non-null preset for
    // array outs and is shared by every call of that type.
    static T value{};
    return &value;
}

// A list export: array and count preset; bad arguments drop the count only when the export has no
// other argument to get wrong.
template <typename T, typename F>
GateCall list_call(F f, bool count_is_bad_arg) {
    // When the row's bad argument is the count, the count out is withheld and only the array must
    // come back null. Otherwise both must be cleared: array null and n moved from -77 to 0.
    return [f, count_is_bad_arg](orvik_auth_session *s, bool bad, bool *cleared) {
        T *array = junk<T>();
        int n = -77;
        int rc = f(s, bad, &array, bad && count_is_bad_arg ? nullptr : &n);
        *cleared = array == nullptr && (n == 0 || (bad && count_is_bad_arg));
        return rc;
    };
}

template <typename T, typename F>
GateCall record_call(F f) {
    return [f](orvik_auth_session *s, bool bad, bool *cleared) {
        T record;
        // Every byte is filled with 0x5a, and the record counts as cleared only if it compares
        // equal byte for byte to a value-initialised one.
        std::memset(&record, 0x5a, sizeof record);
        int rc = f(s, bad, &record);
        T zero{};
        *cleared = std::memcmp(&record, &zero, sizeof record) == 0;
        return rc;
    };
}

template <typename F>
GateCall text_call(F f) {
    return [f](orvik_auth_session *s, bool bad, bool *cleared) {
        char text[32];
        // The buffer is filled with 'x' and has no NUL, so cleared means the export wrote a NUL
        // into the first byte.
        std::memset(text, 'x', sizeof text);
        int rc = f(s, bad, text, sizeof text);
        *cleared = text[0] == '\0';
        return rc;
    };
}

template <typename F>
GateCall id_call(F f) {
    return [f](orvik_auth_session *s, bool bad, bool *cleared) {
        // A cleared id is 0, the value that stands for no source elsewhere in this file.
        int id = -77;
        int rc = f(s, bad, &id);
        *cleared = id == 0;
        return rc;
    };
}

template <typename F>
GateCall plain_call(F f) {
    return [f](orvik_auth_session *s, bool bad, bool *cleared) {
        *cleared = true;
        return f(s, bad);
    };
}

const char *text_or_empty(bool bad, const char *good) { return bad ? "" : good; }

// Most rows expect -3 from an administrator's bad arguments, the same code the redirect cases
// below expect for a refused update.
std::vector<GateCase> gate_cases() {
    using S = orvik_auth_session *;
    return {
        {"source_add", -3, id_call([](S s, bool bad, int *id) {
             // An empty name is the bad argument of a source add.
             orvik_auth_ldap_source src = source_record(bad ? "" : "x");
             return orvik_auth_ldap_source_add(s, &src, id);
         })},
        {"source_update", -3, plain_call([](S s, bool bad) {
             orvik_auth_ldap_source src = source_record("x");
             // Source 1 does not exist in this test; id 0 is the bad argument, and 1 only needs to
             // be well formed.
             src.id = bad ? 0 : 1;
             return orvik_auth_ldap_source_update(s, &src);
         })},
        {"source_delete", -3, plain_call([](S s, bool bad) { return orvik_auth_ldap_source_delete(s, bad ? 0 : 1); })},
        {"source_list", -3,
         list_call<orvik_auth_ldap_source>(
             [](S s, bool, orvik_auth_ldap_source **a, int *n) { return orvik_auth_ldap_source_list(s, 0, a, n); },
             true)},
        {"source_get", -3, record_call<orvik_auth_ldap_source>([](S s, bool bad, orvik_auth_ldap_source *r) {
             return orvik_auth_ldap_source_get(s, bad ? 0 : 1, r);
         })},
        {"base_add", -3, id_call([](S s, bool bad, int *id) {
             orvik_auth_ldap_base b{};
             // Source 0 as the owner of a base is the bad argument here, while for the read
             // exports below 0 picks the first active source.
             b.source_id = bad ? 0 : 1;
             set(b.base_dn, kSuffix);
             set(b.label, "all");
             return orvik_auth_ldap_base_add(s, &b, id);
         })},
        {"base_delete", -3, plain_call([](S s, bool bad) { return orvik_auth_ldap_base_delete(s, bad ? 0 : 1); })},
        {"base_list", -3,
         list_call<orvik_auth_ldap_base>(
             [](S s, bool, orvik_auth_ldap_base **a, int *n) { return orvik_auth_ldap_base_list(s, 0, a, n); }, true)},
        // No source exists, so the first active one cannot be found.
        {"test_source", -31,
         text_call([](S s, bool, char *m, size_t size) { return orvik_auth_ldap_test_source(s, 0, m, size); })},
        {"search_users", -3,
         list_call<orvik_auth_ldap_entry>([](S s, bool, orvik_auth_ldap_entry **a,
                                             int *n) { return orvik_auth_ldap_search_users(s, 0, "alice", 0, a, n); },
                                          true)},
        {"get_user_info", -3, record_call<orvik_auth_ldap_entry>([](S s, bool bad, orvik_auth_ldap_entry *e) {
             return orvik_auth_ldap_get_user_info(s, 0, text_or_empty(bad, "alice"), e);
         })},
        {"get_user_info_by_dn", -3, record_call<orvik_auth_ldap_entry>([](S s, bool bad, orvik_auth_ldap_entry *e) {
             return orvik_auth_ldap_get_user_info_by_dn(s, 0, text_or_empty(bad, kUvVis), e);
         })},
        {"browse_children", -3,
         list_call<orvik_auth_ldap_tree_node>(
             [](S s, bool, orvik_auth_ldap_tree_node **a, int *n) {
                 // A null parent DN is passed in both forms, so only the withheld count is bad.
                 return orvik_auth_ldap_browse_children(s, 0, nullptr, a, n);
             },
             true)},
        {"import_user", -3, text_call([](S s, bool bad, char *id, size_t size) {
             orvik_auth_ldap_entry e = entry_of("alice");
             // The entry is always a valid person; only the role name is emptied in the bad form.
             return orvik_auth_ldap_import_user(s, 0, &e, text_or_empty(bad, "role of admin"), id, size);
         })},
        {"ou_role_add", -3, plain_call([](S s, bool bad) {
             return orvik_auth_ldap_ou_role_add(s, 0, text_or_empty(bad, kUvVis), "role of admin", 1);
         })},
        {"ou_role_delete", -3,
         plain_call([](S s, bool bad) { return orvik_auth_ldap_ou_role_delete(s, bad ? 0 : 1); })},
        {"ou_role_list", -3,
         list_call<orvik_auth_ldap_ou_role>(
             [](S s, bool, orvik_auth_ldap_ou_role **a, int *n) { return orvik_auth_ldap_ou_role_list(s, 0, a, n); },
             true)},
        {"group_mappings", -3,
         list_call<orvik_auth_ldap_group_mapping>(
             [](S s, bool bad, orvik_auth_ldap_group_mapping **a, int *n) {
                 // The count is kept (false below), so an empty DN has to be the bad argument, and
                 // n must come back 0.
                 return orvik_auth_ldap_group_mappings(s, 0, text_or_empty(bad, kUvVis), a, n);
             },
             false)},
        {"group_members", -3,
         list_call<orvik_auth_ldap_group_member>(
             [](S s, bool bad, orvik_auth_ldap_group_member **a, int *n) {
                 return orvik_auth_ldap_group_members(s, 0, text_or_empty(bad, kUvVis), 1, a, n);
             },
             false)},
        {"user_group_name", -3, text_call([](S s, bool bad, char *name, size_t size) {
             // An empty user id is the bad argument.
             return orvik_auth_ldap_user_group_name(s, text_or_empty(bad, "ldap:alice"), name, size);
         })},
        {"resolve_permissions", -3,
         [](S s, bool bad, bool *cleared) {
             // The rights out is preset to 77, a nonzero value, so a refusal must write 0.
             uint32_t rights = 77;
             int rc = orvik_auth_ldap_resolve_permissions(s, text_or_empty(bad, "ldap:alice"), &rights);
             *cleared = rights == 0;
             return rc;
         }},
        {"user_grants", -3,
         [](S s, bool bad, bool *cleared) {
             // The bad form withholds the from out and keeps the user id. Cleared then needs the
             // names to start with a NUL, grants to be null and n to be 0, and from to be 0 only
             // when it was given.
             int from = 77, n = 77;
             char names[16];
             std::memset(names, 'x', sizeof names);
             orvik_auth_ldap_grant *grants = junk<orvik_auth_ldap_grant>();
             int rc =
                 orvik_auth_ldap_user_grants(s, "ldap:alice", bad ? nullptr : &from, names, sizeof names, &grants, &n);
             *cleared = (bad || from == 0) && names[0] == '\0' && grants == nullptr && n == 0;
             return rc;
         }},
    };
}

class Gate : public LdapAdminTest, public ::testing::WithParamInterface<GateCase> {
protected:
    // Every call made through run must clear its outs, because each call in the test below is a
    // refusal.
    int run(orvik_auth_session *s, bool bad) {
        bool cleared = false;
        int rc = GetParam().call(s, bad, &cleared);
        EXPECT_TRUE(cleared) << "outs not cleared";
        return rc;
    }
};

TEST_P(Gate, RefusesBeforeInitDeadSessionsAndNonAdministratorsBeforeLookingAtArguments) {
    // The reader is refused with good and bad arguments alike, so the right is checked before the
    // arguments are looked at.
    EXPECT_EQ(run(reader_.get(), true), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    EXPECT_EQ(run(reader_.get(), false), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    // A null session is an argument error even when the other arguments are bad.
    EXPECT_EQ(run(nullptr, true), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(run(admin_.get(), true), GetParam().admin_bad);

    // A copy of the administrator's session whose id is replaced by 64 zeros, an id no session row
    // holds, so the session check fails with SESSION_INVALID.
    orvik_auth_session dead = *admin_;
    set(dead.session_id, std::string(64, '0'));
    EXPECT_EQ(run(&dead, true), ORVIK_AUTH_ERR_SESSION_INVALID);
    // None of the refused calls above left a source, a grant or a directory user (auth_type 1)
    // behind.
    EXPECT_EQ(query_int("SELECT count(*) FROM ldap_sources;") + query_int("SELECT count(*) FROM ldap_ou_roles;") +
                  query_int("SELECT count(*) FROM users WHERE auth_type = 1;"),
              0);

    // After cleanup, the administrator's session and a null session with good arguments both get
    // NOT_INITIALIZED.
    orvik_auth_cleanup();
    EXPECT_EQ(run(admin_.get(), true), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(run(nullptr, false), ORVIK_AUTH_ERR_NOT_INITIALIZED);
}

// Each instance is named after the export it covers.
INSTANTIATE_TEST_SUITE_P(Exports, Gate, ::testing::ValuesIn(gate_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A caller built against the interface as published passes these arguments, and no TLS flag.
static_assert(std::is_same_v<decltype(&orvik_auth_ldap_test_connection),
                             int (*)(const char *, const char *, const char *, int, char *, size_t)>);

// This is a plain TEST, so the library is never initialised: the connection test must work without
// it. The static_assert above fixes its six parameters, so a change to the list breaks the build
// here.
TEST(LdapTestConnection, WorksBeforeInitAndNamesTheFailingStep) {
    // The buffer starts as "stale" so that emptying it on success or on an argument error can be
    // seen.
    char message[128] = "stale";
    EXPECT_EQ(orvik_auth_ldap_test_connection(g_server->ldapUri().c_str(), SlapdFixture::kReaderDn,
                                              SlapdFixture::kReaderPassword, 5, message, sizeof message),
              0);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(orvik_auth_ldap_test_connection(g_server->ldapUri().c_str(), SlapdFixture::kReaderDn, "wrong", 5, message,
                                              sizeof message),
              ORVIK_AUTH_ERR_LDAP_BIND);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the name of the failing step.
    EXPECT_EQ(std::string(message).rfind("bind: ", 0), 0u) << message;
    // An empty URI with a null DN and password is refused as an argument error, and the message is
    // still emptied.
    EXPECT_EQ(orvik_auth_ldap_test_connection("", nullptr, nullptr, 5, message, sizeof message),
              ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_STREQ(message, "");
}

// The test for a source that requires TLS asks for StartTLS before the bind: a server without TLS
// gets no bind at all, while the plain test binds in the clear.
TEST(LdapTestConnection, TheTlsTestSendsNoBindWithoutTls) {
    BindAnsweringListener server(49, "no such account");  // invalidCredentials
    // A port above 0 shows the listener is up before any test connects to it.
    ASSERT_GT(server.port(), 0);
    char message[128] = "stale";
    // With the TLS flag set, the listener offers no StartTLS, so the call fails with LDAP_TLS and
    // a "starttls: " message, and no bind is sent.
    EXPECT_EQ(orvik_auth_ldap_test_connection_tls(server.uri().c_str(), 1, SlapdFixture::kReaderDn,
                                                  SlapdFixture::kReaderPassword, 5, message, sizeof message),
              ORVIK_AUTH_ERR_LDAP_TLS);
    EXPECT_EQ(std::string(message).rfind("starttls: ", 0), 0u) << message;
    EXPECT_EQ(server.binds(), 0);
    // With the flag at 0, the bind is sent in the clear and the listener's answer is reported as a
    // bind failure.
    EXPECT_EQ(orvik_auth_ldap_test_connection_tls(server.uri().c_str(), 0, SlapdFixture::kReaderDn,
                                                  SlapdFixture::kReaderPassword, 5, message, sizeof message),
              ORVIK_AUTH_ERR_LDAP_BIND);
    EXPECT_EQ(orvik_auth_ldap_test_connection(server.uri().c_str(), SlapdFixture::kReaderDn,
                                              SlapdFixture::kReaderPassword, 5, message, sizeof message),
              ORVIK_AUTH_ERR_LDAP_BIND);
    // Exactly two binds arrived: one from the plain call of the TLS export and one from the plain
    // export. The refused StartTLS call added none.
    EXPECT_EQ(server.binds(), 2);
}

// ---- Sources and search bases ---------------------------------------------------------------------

TEST_F(LdapAdminTest, AddedSourceIsListedWithoutItsPasswordAndSignedByTheAdministrator) {
    // created_by holds the administrator's id and modified_by stays NULL, which query_text shows
    // as <null>. instr gives 0 when the text does not occur in the stored password column.
    int id = add_source();
    ASSERT_GT(id, 0);
    EXPECT_EQ(query_text("SELECT created_by FROM ldap_sources WHERE id = " + std::to_string(id) + ";"), admin_id());
    EXPECT_EQ(query_text("SELECT modified_by FROM ldap_sources;"), "<null>");
    EXPECT_EQ(query_text("SELECT instr(admin_password, 'reader-Secret') FROM ldap_sources;"), "0");

    orvik_auth_ldap_source *list = nullptr;
    int n = 0;
    ASSERT_EQ(orvik_auth_ldap_source_list(admin_.get(), 0, &list, &n), 0);
    ASSERT_EQ(n, 1);
    // A value-initialised record gives all-zero password bytes to compare with: the list and the
    // single get hand out no password.
    orvik_auth_ldap_source blank{};
    EXPECT_EQ(std::memcmp(list[0].admin_password, blank.admin_password, sizeof blank.admin_password), 0);
    EXPECT_STREQ(list[0].admin_bind_dn, SlapdFixture::kReaderDn);
    orvik_auth_ldap_free_sources(list);

    orvik_auth_ldap_source one;
    ASSERT_EQ(orvik_auth_ldap_source_get(admin_.get(), id, &one), 0);
    EXPECT_STREQ(one.name, "corp");
    EXPECT_EQ(std::memcmp(one.admin_password, blank.admin_password, sizeof blank.admin_password), 0);
    // An id one past the only source returns NOT_FOUND.
    EXPECT_EQ(orvik_auth_ldap_source_get(admin_.get(), id + 1, &one), ORVIK_AUTH_ERR_NOT_FOUND);

    orvik_auth_ldap_source dup = source_record("corp");
    // A second source with the same name is refused as EXISTS, and the id out may be null.
    EXPECT_EQ(orvik_auth_ldap_source_add(admin_.get(), &dup, nullptr), ORVIK_AUTH_ERR_EXISTS);
    // The name, server URI and base DN are emptied one at a time; each alone makes the add an
    // argument error, and the field index is printed on failure.
    for (int field = 0; field < 3; ++field) {
        orvik_auth_ldap_source bad = source_record("other");
        char *text[] = {bad.name, bad.server_uri, bad.base_dn};
        text[field][0] = '\0';
        EXPECT_EQ(orvik_auth_ldap_source_add(admin_.get(), &bad, nullptr), ORVIK_AUTH_ERR_INVALID_ARG) << field;
    }
}

TEST_F(LdapAdminTest, UpdateWithTheListedBlankPasswordKeepsTheStoredOne) {
    int id = add_source();
    orvik_auth_ldap_source *list = nullptr;
    int n = 0;
    // The list is taken with 1 as its second argument, and the record is copied by value before
    // the list is freed, so the copy stays usable.
    ASSERT_EQ(orvik_auth_ldap_source_list(admin_.get(), 1, &list, &n), 0);
    ASSERT_EQ(n, 1);
    orvik_auth_ldap_source change = list[0];
    orvik_auth_ldap_free_sources(list);
    set(change.name, "renamed");
    change.search_filter[0] = '\0';
    // The copy carries the blank password the list handed out. The update keeps the stored
    // password, which the successful test_source below proves by binding with it.
    ASSERT_EQ(orvik_auth_ldap_source_update(admin_.get(), &change), 0);
    EXPECT_EQ(query_text("SELECT name || ' ' || modified_by FROM ldap_sources;"), "renamed " + admin_id());
    char message[128];
    EXPECT_EQ(orvik_auth_ldap_test_source(admin_.get(), id, message, sizeof message), 0) << message;

    // A new password replaces it.
    set(change.admin_password, "wrong");
    ASSERT_EQ(orvik_auth_ldap_source_update(admin_.get(), &change), 0);
    EXPECT_EQ(orvik_auth_ldap_test_source(admin_.get(), id, message, sizeof message), ORVIK_AUTH_ERR_LDAP_BIND);

    // An id with no source behind it returns NOT_FOUND.
    change.id = id + 1;
    EXPECT_EQ(orvik_auth_ldap_source_update(admin_.get(), &change), ORVIK_AUTH_ERR_NOT_FOUND);
}

// One redirect case: optional new server and account, the password sent with the update, whether
// the source was created with a stored password, and the expected answer.
struct Redirect {
    const char *name;
    const char *uri;       // null: unchanged
    const char *admin_dn;  // null: unchanged
    const char *password;
    bool stored_password;
    int want;
};

class SourceRedirect : public LdapAdminTest, public ::testing::WithParamInterface<Redirect> {};

// The source is created either with the reader password or with none; the update then sends
// c.password and changes only the fields the case gives.
TEST_P(SourceRedirect, StoredPasswordNeverFollowsAnotherServerOrAccount) {
    const Redirect &c = GetParam();
    int id = add_source(source_record("corp", c.stored_password ? SlapdFixture::kReaderPassword : ""));
    // A snapshot of server, account and stored password, so a refused update can be shown to have
    // changed none of them.
    std::string before =
        query_text("SELECT server_uri || admin_bind_dn || ifnull(admin_password, '') FROM ldap_sources;");
    orvik_auth_ldap_source change = source_record("corp", c.password);
    change.id = id;
    if (c.uri != nullptr) set(change.server_uri, c.uri);
    if (c.admin_dn != nullptr) set(change.admin_bind_dn, c.admin_dn);
    EXPECT_EQ(orvik_auth_ldap_source_update(admin_.get(), &change), c.want);
    std::string after =
        query_text("SELECT server_uri || admin_bind_dn || ifnull(admin_password, '') FROM ldap_sources;");
    // Example: OtherServerRefused keeps a stored password, sends "" and a new URI, and gets -3
    // with the row unchanged; the same move with "new-Pass", or with no stored password, is
    // accepted.
    if (c.want != 0) {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceRedirect,
    ::testing::Values(Redirect{"SameServerKeeps", nullptr, nullptr, "", true, 0},
                      Redirect{"OtherServerRefused", "ldap://elsewhere.test:389", nullptr, "", true, -3},
                      Redirect{"OtherAccountRefused", nullptr, "cn=other,dc=halvo,dc=test", "", true, -3},
                      Redirect{"OtherServerWithNewPassword", "ldap://elsewhere.test:389", nullptr, "new-Pass", true, 0},
                      Redirect{"OtherServerWithoutStoredPassword", "ldap://elsewhere.test:389", nullptr, "", false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LdapAdminTest, DeletingASourceTakesItsBasesAndLeavesItsGrants) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    int id = add_source();
    orvik_auth_ldap_base b{};
    b.source_id = id;
    set(b.base_dn, kChemistry);
    set(b.label, "Chemistry");
    // A scope of 5 is given, and the stored row below holds 2.
    b.search_scope = 5;
    int base_id = 0;
    ASSERT_EQ(orvik_auth_ldap_base_add(admin_.get(), &b, &base_id), 0);
    EXPECT_EQ(query_text("SELECT search_scope || created_by FROM ldap_search_bases;"), "2" + admin_id());
    // The same base for the same source is EXISTS; an unknown source 99 is LDAP_SOURCE_NOT_FOUND;
    // source 0 is an argument error for a base.
    EXPECT_EQ(orvik_auth_ldap_base_add(admin_.get(), &b, nullptr), ORVIK_AUTH_ERR_EXISTS);
    b.source_id = 99;
    EXPECT_EQ(orvik_auth_ldap_base_add(admin_.get(), &b, nullptr), ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND);
    b.source_id = 0;
    EXPECT_EQ(orvik_auth_ldap_base_add(admin_.get(), &b, nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    // A grant is made on the same source, so the deletion below can be shown to leave it alone.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), id, kChemistry, "Analyst", 1), 0);

    // Deleting the source takes its base with it: the list answers n 0 with a null array,
    // overwriting the -1 preset, while the grant row remains.
    ASSERT_EQ(orvik_auth_ldap_source_delete(admin_.get(), id), 0);
    orvik_auth_ldap_base *bases = nullptr;
    int n = -1;
    ASSERT_EQ(orvik_auth_ldap_base_list(admin_.get(), 0, &bases, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bases, nullptr);
    EXPECT_EQ(query_int("SELECT count(*) FROM ldap_ou_roles;"), 1);
    // A second delete of the source and a delete of its vanished base both return NOT_FOUND.
    EXPECT_EQ(orvik_auth_ldap_source_delete(admin_.get(), id), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_EQ(orvik_auth_ldap_base_delete(admin_.get(), base_id), ORVIK_AUTH_ERR_NOT_FOUND);
}

TEST_F(LdapAdminTest, SourceZeroIsTheFirstActiveOne) {
    orvik_auth_ldap_entry e;
    // With no source at all, source 0 finds nothing to use.
    EXPECT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), 0, "alice", &e), ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND);
    orvik_auth_ldap_source off = source_record("off");
    set(off.server_uri, "ldap://127.0.0.1:1");
    // An inactive source pointing at port 1 is skipped by source 0. The call fails as not found
    // and makes no connection attempt against that port.
    off.is_active = 0;
    add_source(off);
    EXPECT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), 0, "alice", &e), ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND);
    int on = add_source("on");
    EXPECT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), 0, "alice", &e), 0);
    // An explicit id with no source behind it gives LDAP_SOURCE_NOT_FOUND too.
    EXPECT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), on + 1, "alice", &e), ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND);
}

// ---- Directory reads ------------------------------------------------------------------------------

TEST_F(LdapAdminTest, TestSourceNeedsAnAdministratorDn) {
    // The source is created with neither bind DN nor password, so test_source refuses with
    // LDAP_NO_ADMIN_DN and still empties the message.
    orvik_auth_ldap_source s = source_record("anon", "");
    s.admin_bind_dn[0] = '\0';
    int id = add_source(s);
    char message[64] = "stale";
    EXPECT_EQ(orvik_auth_ldap_test_source(admin_.get(), id, message, sizeof message), ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN);
    EXPECT_STREQ(message, "");
}

TEST_F(LdapAdminTest, SearchBrowseAndDetailsThroughTheSourceAccount) {
    int id = add_source();
    orvik_auth_ldap_entry *found = nullptr;
    int n = 0;
    ASSERT_EQ(orvik_auth_ldap_search_users(admin_.get(), id, "alice", 0, &found, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(found[0].dn, SlapdFixture::personDn("alice").c_str());
    // exists_locally is 0 because no shadow user exists for alice yet.
    EXPECT_EQ(found[0].exists_locally, 0);
    orvik_auth_ldap_free_entries(found);

    // An active search base narrows the search to its subtree.
    orvik_auth_ldap_base b{};
    b.source_id = id;
    set(b.base_dn, kSpectroscopy);
    set(b.label, "Spectroscopy");
    b.is_active = 1;
    // An active base under Spectroscopy narrows a null-keyword search to three persons. They are
    // sorted before comparing, since their order is not checked.
    ASSERT_EQ(orvik_auth_ldap_base_add(admin_.get(), &b, nullptr), 0);
    ASSERT_EQ(orvik_auth_ldap_search_users(admin_.get(), id, nullptr, 0, &found, &n), 0);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(found[i].username);
    orvik_auth_ldap_free_entries(found);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "dora"}));

    orvik_auth_ldap_tree_node *nodes = nullptr;
    // Spectroscopy has two children: the UV-Vis container and the person dora.
    ASSERT_EQ(orvik_auth_ldap_browse_children(admin_.get(), id, kSpectroscopy, &nodes, &n), 0);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
        if (std::string(nodes[i].name) == "UV-Vis") {
            EXPECT_EQ(nodes[i].is_container, 1);
        } else {
            EXPECT_STREQ(nodes[i].username, "dora");
            EXPECT_EQ(nodes[i].is_person, 1);
        }
    }
    orvik_auth_ldap_free_tree_nodes(nodes);

    orvik_auth_ldap_entry e;
    ASSERT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), id, "alice", &e), 0);
    EXPECT_STREQ(e.mail, "alice@halvo.test");
    EXPECT_STREQ(e.department, "Spectroscopy");
    // An unknown uid returns NOT_FOUND.
    EXPECT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), id, "nobody", &e), ORVIK_AUTH_ERR_NOT_FOUND);
    ASSERT_EQ(orvik_auth_ldap_get_user_info_by_dn(admin_.get(), id, SlapdFixture::personDn("dora").c_str(), &e), 0);
    EXPECT_STREQ(e.display_name, "Dora Posix");
    // The DN of a container is not a person, so it gives NOT_FOUND, while a DN outside the tree
    // gives LDAP_SEARCH.
    EXPECT_EQ(orvik_auth_ldap_get_user_info_by_dn(admin_.get(), id, kUvVis, &e), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_EQ(orvik_auth_ldap_get_user_info_by_dn(admin_.get(), id, "ou=None,dc=halvo,dc=test", &e),
              ORVIK_AUTH_ERR_LDAP_SEARCH);
}

// A person of a directory with nothing but the stock schemas of OpenLDAP, under ou=people and named
// by uid, as a laboratory's own server keeps one: found by either part of the name, read, listed in
// the tree, imported, and signed in, by a name the template makes a DN of and by the DN itself.
class StockDirectoryPerson : public LdapAdminTest, public ::testing::WithParamInterface<const char *> {};

// The parameter is the source's bind DN template: a full uid DN with %s, or a bare %s that takes
// the whole DN as typed.
TEST_P(StockDirectoryPerson, IsFoundReadImportedAndSignsIn) {
    const std::string dn = SlapdFixture::personDn("zhang.wei");
    orvik_auth_ldap_source s = source_record("stock");
    set(s.bind_dn_template, GetParam());
    const int id = add_source(s);
    // The uid prefix and the display name each find the same single person.
    for (const char *keyword : {"zhang", "张伟"}) {
        orvik_auth_ldap_entry *found = nullptr;
        int n = 0;
        ASSERT_EQ(orvik_auth_ldap_search_users(admin_.get(), id, keyword, 0, &found, &n), 0) << keyword;
        ASSERT_EQ(n, 1) << keyword;
        EXPECT_STREQ(found[0].username, "zhang.wei");
        orvik_auth_ldap_free_entries(found);
    }
    orvik_auth_ldap_entry e;
    ASSERT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), id, "zhang.wei", &e), 0);
    EXPECT_STREQ(e.display_name, "张伟");
    EXPECT_STREQ(e.dn, dn.c_str());
    ASSERT_EQ(orvik_auth_ldap_get_user_info_by_dn(admin_.get(), id, dn.c_str(), &e), 0);
    EXPECT_STREQ(e.username, "zhang.wei");
    orvik_auth_ldap_tree_node *nodes = nullptr;
    int n = 0;
    ASSERT_EQ(orvik_auth_ldap_browse_children(admin_.get(), id, "ou=people,dc=halvo,dc=test", &nodes, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(nodes[0].is_person, 1);
    // The tree names the person by display name, not by uid.
    EXPECT_STREQ(nodes[0].name, "张伟");
    orvik_auth_ldap_free_tree_nodes(nodes);

    add_role("Analyst", ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_SIGN);
    char user_id[65] = {};
    ASSERT_EQ(import(e, "Analyst", user_id, sizeof user_id), 0);
    EXPECT_STREQ(user_id, "ldap:zhang.wei");
    // With the bare template the person signs in with the DN itself; otherwise with the uid the
    // template turns into a DN.
    const std::string typed = std::string(GetParam()) == "%s" ? dn : std::string("zhang.wei");
    orvik_auth_session *session = nullptr;
    ASSERT_EQ(orvik_auth_authenticate(typed.c_str(), SlapdFixture::kPersonPassword, ORVIK_AUTH_TYPE_LDAP, nullptr,
                                      nullptr, &session),
              0);
    SessionPtr owned(session);
    EXPECT_STREQ(session->user_id, "ldap:zhang.wei");
    // The session carries exactly the rights of the imported role.
    EXPECT_EQ(orvik_auth_get_permissions(session), ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_SIGN);
}

// Instances are named by position: index 0 is the uid template, index 1 the bare one.
INSTANTIATE_TEST_SUITE_P(Templates, StockDirectoryPerson, ::testing::Values("uid=%s,ou=people,dc=halvo,dc=test", "%s"),
                         [](const auto &info) { return std::string(info.index == 0 ? "ByName" : "ByDn"); });

// ---- Import -----------------------------------------------------------------------------------------

TEST_F(LdapAdminTest, ImportMakesTheShadowUserWithItsDnAndRoleOnce) {
    // The import is checked column by column. "1ldap0" is auth_type 1, provider "ldap" and status
    // 0 run together; created_by and assigned_by are the administrator.
    std::string role = add_role("Analyst", ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_SIGN);
    char id[65] = "stale";
    ASSERT_EQ(import(entry_of("alice", "Alice Analyst", "alice@halvo.test"), "Analyst", id, sizeof id), 0);
    EXPECT_STREQ(id, "ldap:alice");
    EXPECT_EQ(query_text("SELECT username || '|' || full_name || '|' || email || '|' || auth_type || auth_provider || "
                         "status || '|' || created_by || '|' || ldap_dn FROM users WHERE user_id = 'ldap:alice';"),
              "alice|Alice Analyst|alice@halvo.test|1ldap0|" + admin_id() + "|" + SlapdFixture::personDn("alice"));
    EXPECT_EQ(query_text("SELECT role_id || assigned_by FROM user_roles WHERE user_id = 'ldap:alice';"),
              role + admin_id());

    // The person now shows as known locally.
    int source = add_source();
    orvik_auth_ldap_entry e;
    ASSERT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), source, "alice", &e), 0);
    EXPECT_EQ(e.exists_locally, 1);

    // A snapshot of users and role assignments before the second import.
    std::string before = query_text("SELECT group_concat(user_id || full_name) FROM users;") +
                         query_text("SELECT group_concat(user_id || role_id) FROM user_roles;");
    // A repeat import with another display name is refused as EXISTS, empties the id buffer and
    // leaves both tables unchanged.
    EXPECT_EQ(import(entry_of("alice", "Other Name"), "Analyst", id, sizeof id), ORVIK_AUTH_ERR_EXISTS);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(query_text("SELECT group_concat(user_id || full_name) FROM users;") +
                  query_text("SELECT group_concat(user_id || role_id) FROM user_roles;"),
              before);
}

TEST_F(LdapAdminTest, ImportRefusesUnknownRolesDeletedUsersAndCutsTheId) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // Role names are matched exactly: "analyst" does not find "Analyst", and no directory user is
    // created.
    EXPECT_EQ(import(entry_of("bob"), "analyst"), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_EQ(query_int("SELECT count(*) FROM users WHERE auth_type = 1;"), 0);

    // Without a display name the user name is the full name, without mail there is none.
    char id[6];
    ASSERT_EQ(import(entry_of("bob"), "Analyst", id, sizeof id), 0);
    EXPECT_STREQ(id, "ldap:");
    // Without a display name the full name falls back to the username; without mail, email is
    // NULL.
    EXPECT_EQ(query_text("SELECT full_name || '|' || ifnull(email, 'none') FROM users WHERE user_id = 'ldap:bob';"),
              "bob|none");

    // A deleted shadow user still blocks a new import of the same person.
    exec_sql("UPDATE users SET is_deleted = 1 WHERE user_id = 'ldap:bob';");
    EXPECT_EQ(import(entry_of("bob"), "Analyst"), ORVIK_AUTH_ERR_EXISTS);
}

// "ldap:" and the name must fit a user id whole: 59 bytes do, 60 would be cut into another id.
TEST_F(LdapAdminTest, ImportRefusesNamesWhoseUserIdWouldBeCut) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // 59 bytes plus the 5 of "ldap:" make 64 characters; 60 would make 65.
    const std::string fits(59, 'f');
    const std::string cut(60, 'c');
    EXPECT_EQ(import(entry_of(fits.c_str()), "Analyst"), 0);
    EXPECT_EQ(import(entry_of(cut.c_str()), "Analyst"), ORVIK_AUTH_ERR_INVALID_ARG);
    // Only the 59-byte user was created; the refused name left nothing behind.
    EXPECT_EQ(query_int("SELECT count(*) FROM users WHERE auth_type = 1;"), 1);
    // A name filling its whole field without a NUL is refused, not read past.
    orvik_auth_ldap_entry full = entry_of("x");
    // The username is filled to its last byte with no NUL, and the import must refuse it rather
    // than read past the field.
    std::memset(full.username, 'n', sizeof full.username);
    EXPECT_EQ(import(full, "Analyst"), ORVIK_AUTH_ERR_INVALID_ARG);
}

class ImportedPersonSignsIn : public LdapAdminTest, public ::testing::WithParamInterface<const char *> {};

// However the person types the name, the sign-in reaches the imported shadow user and its role.
TEST_P(ImportedPersonSignsIn, WithTheImportedRole) {
    // The template puts uid=%s under the UV-Vis container, where alice's entry is.
    add_role("Signer", ORVIK_AUTH_PERM_SIGN | ORVIK_AUTH_PERM_READ);
    orvik_auth_ldap_source s = source_record("corp");
    set(s.bind_dn_template, std::string("uid=%s,") + kUvVis);
    add_source(s);
    ASSERT_EQ(import(entry_of("alice", "Alice Analyst"), "Signer"), 0);
    orvik_auth_session *session = nullptr;
    // The parameter is the typed name: "alice", "ALICE" and " Alice " all reach ldap:alice.
    ASSERT_EQ(orvik_auth_authenticate(GetParam(), SlapdFixture::kPersonPassword, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr,
                                      &session),
              0);
    SessionPtr owned(session);
    EXPECT_STREQ(session->user_id, "ldap:alice");
    EXPECT_EQ(orvik_auth_get_permissions(session), ORVIK_AUTH_PERM_SIGN | ORVIK_AUTH_PERM_READ);
    // The sign-in reuses the imported shadow user and creates no second directory user.
    EXPECT_EQ(query_int("SELECT count(*) FROM users WHERE auth_type = 1;"), 1);
}

INSTANTIATE_TEST_SUITE_P(Spellings, ImportedPersonSignsIn, ::testing::Values("alice", "ALICE", " Alice "));

// A person the library already keeps, under another letter case or by the DN, deleted too, is
// not imported a second time.
TEST_F(LdapAdminTest, ImportRefusesAPersonKnownUnderAnotherSpelling) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // A shadow user named ALICE blocks alice.
    add_directory_user("ALICE", "");
    EXPECT_EQ(import(entry_of("alice"), "Analyst"), ORVIK_AUTH_ERR_EXISTS);
    // bob.old holds bob's DN and is deleted, yet it still blocks bob; the count stays at the two
    // seeded users.
    add_directory_user("bob.old", SlapdFixture::personDn("bob"));
    exec_sql("UPDATE users SET is_deleted = 1 WHERE user_id = 'ldap:bob.old';");
    EXPECT_EQ(import(entry_of("bob"), "Analyst"), ORVIK_AUTH_ERR_EXISTS);
    EXPECT_EQ(query_int("SELECT count(*) FROM users WHERE auth_type = 1;"), 2);
}

// The "already local" flag of search and details follows the import's own rule, so that the import
// is offered exactly for the persons it accepts.
struct KnownCase {
    // Each case holds a stored shadow user, a keyword that finds one directory person, and whether
    // that person counts as known and under which shadow id.
    const char *label;
    const char *stored;     // the shadow user's name
    const char *stored_dn;  // its DN ("" none; "alice" the directory's DN of alice in upper case)
    bool deleted;
    const char *keyword;  // finds exactly one directory person
    int want_known;
    const char *want_shadow;
};

class AlreadyLocal : public LdapAdminTest, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(AlreadyLocal, IsTheImportsOwnRule) {
    const KnownCase &c = GetParam();
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    std::string dn = c.stored_dn;
    // "alice" is expanded to alice's real DN in upper case, to test that DNs match across letter
    // case.
    if (dn == "alice") {
        dn = SlapdFixture::personDn("alice");
        std::transform(dn.begin(), dn.end(), dn.begin(), [](unsigned char ch) { return std::toupper(ch); });
    }
    const std::string id = add_directory_user(c.stored, dn);
    // The shadow user is marked deleted directly, as a deleted account would be.
    if (c.deleted) exec_sql("UPDATE users SET is_deleted = 1 WHERE user_id = '" + id + "';");
    int source = add_source();

    orvik_auth_ldap_entry *found = nullptr;
    int n = 0;
    ASSERT_EQ(orvik_auth_ldap_search_users(admin_.get(), source, c.keyword, 0, &found, &n), 0);
    ASSERT_EQ(n, 1);
    // The entry is copied by value before the list is freed, since it is used below.
    const orvik_auth_ldap_entry listed = found[0];
    orvik_auth_ldap_free_entries(found);
    EXPECT_EQ(listed.exists_locally, c.want_known);
    EXPECT_STREQ(listed.shadow_user_id, c.want_shadow);

    orvik_auth_ldap_entry by_name, by_dn;
    // Details read by name and by DN must give the same flag as the search.
    ASSERT_EQ(orvik_auth_ldap_get_user_info(admin_.get(), source, listed.username, &by_name), 0);
    ASSERT_EQ(orvik_auth_ldap_get_user_info_by_dn(admin_.get(), source, listed.dn, &by_dn), 0);
    EXPECT_EQ(by_name.exists_locally, c.want_known);
    EXPECT_EQ(by_dn.exists_locally, c.want_known);
    EXPECT_STREQ(by_dn.shadow_user_id, c.want_shadow);

    // The import refuses with EXISTS exactly when the person was shown as known, and succeeds
    // otherwise.
    EXPECT_EQ(import(listed, "Analyst"), c.want_known == 1 ? ORVIK_AUTH_ERR_EXISTS : 0);
}

// DeletedCounts expects the person to count as known but with an empty shadow id, so a deleted
// user is never named; AnotherPersonIsNot shows that a different person's shadow does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlreadyLocal,
    ::testing::Values(KnownCase{"AsciiOtherCase", "ALICE", "", false, "alice", 1, "ldap:ALICE"},
                      KnownCase{"NonAsciiOtherCase", "øyvind", "", false, "yvind", 1, "ldap:øyvind"},
                      KnownCase{"ByDnInOtherCase", "al.old", "alice", false, "alice", 1, "ldap:al.old"},
                      KnownCase{"DeletedCounts", "Alice", "", true, "alice", 1, ""},
                      KnownCase{"AnotherPersonIsNot", "bob", "", false, "alice", 0, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// Each step has a trigger clause, so the test can make one SQL step of the import fail.
struct FailingStep {
    const char *name;
    const char *trigger;
};

class ImportRollback : public LdapAdminTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(ImportRollback, AFailedStepLeavesNothingAndARetrySucceeds) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // The trigger aborts the matching statement with RAISE(ABORT), making that import step fail.
    exec_sql(std::string("CREATE TRIGGER fail_step ") + GetParam().trigger +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    char id[65] = "stale";
    // The failed import empties the id buffer and leaves neither the user nor a role row. This
    // holds even when the DN update fails after the user row was inserted, so the steps commit or
    // roll back together.
    EXPECT_NE(import(entry_of("alice"), "Analyst", id, sizeof id), 0);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(query_int("SELECT count(*) FROM users WHERE user_id = 'ldap:alice';"), 0);
    EXPECT_EQ(query_int("SELECT count(*) FROM user_roles WHERE user_id = 'ldap:alice';"), 0);

    // Once the trigger is dropped, the same import succeeds, so the failed attempt left nothing
    // that blocks it.
    exec_sql("DROP TRIGGER fail_step;");
    ASSERT_EQ(import(entry_of("alice"), "Analyst", id, sizeof id), 0);
    EXPECT_EQ(query_int("SELECT count(*) FROM user_roles WHERE user_id = 'ldap:alice';"), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, ImportRollback,
                         ::testing::Values(FailingStep{"StoreDn", "BEFORE UPDATE OF ldap_dn ON users"},
                                           FailingStep{"AssignRole", "BEFORE INSERT ON user_roles"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Container grants and members ----------------------------------------------------------------

TEST_F(LdapAdminTest, GrantsAreAddedByExactRoleNameAndListedWithIt) {
    // No source with id 3 or 4 is created in this test, yet the grants are accepted. A role name
    // in another letter case is NOT_FOUND.
    std::string role = add_role("Analyst", ORVIK_AUTH_PERM_READ);
    EXPECT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 3, kChemistry, "ANALYST", 1), ORVIK_AUTH_ERR_NOT_FOUND);
    // A recursive flag of 7 is listed below as 1; a second grant for the same source and DN is
    // EXISTS whatever its flag.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 3, kChemistry, "Analyst", 7), 0);
    EXPECT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 3, kChemistry, "Analyst", 0), ORVIK_AUTH_ERR_EXISTS);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 4, kChemistry, "Analyst", 0), 0);

    orvik_auth_ldap_ou_role *grants = nullptr;
    int n = 0;
    // Listing source 3 returns only its own grant, with the role name, role id and creator filled
    // in.
    ASSERT_EQ(orvik_auth_ldap_ou_role_list(admin_.get(), 3, &grants, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(grants[0].role_name, "Analyst");
    EXPECT_STREQ(grants[0].role_id, role.c_str());
    EXPECT_EQ(grants[0].is_recursive, 1);
    EXPECT_STREQ(grants[0].created_by, admin_id().c_str());
    int grant_id = grants[0].id;
    orvik_auth_ldap_free_ou_roles(grants);

    ASSERT_EQ(orvik_auth_ldap_ou_role_delete(admin_.get(), grant_id), 0);
    EXPECT_EQ(orvik_auth_ldap_ou_role_delete(admin_.get(), grant_id), ORVIK_AUTH_ERR_NOT_FOUND);
    // After the delete, source 0 still lists source 4's grant even though no source exists here.
    ASSERT_EQ(orvik_auth_ldap_ou_role_list(admin_.get(), 0, &grants, &n), 0);
    EXPECT_EQ(n, 1);
    orvik_auth_ldap_free_ou_roles(grants);
}

TEST_F(LdapAdminTest, GroupMappingsRelateGrantsOnAboveAndBelowTheDn) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // There are grants above (Chemistry), on (Spectroscopy) and below (UV-Vis) the queried DN,
    // plus one on an unrelated container.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kChemistry, "Analyst", 1), 0);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kSpectroscopy, "Analyst", 1), 0);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kUvVis, "Analyst", 1), 0);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, "ou=Groups,dc=halvo,dc=test", "Analyst", 1), 0);
    orvik_auth_ldap_group_mapping *m = nullptr;
    int n = 0;
    // Three mappings come back, ordered above (relation 1), on (0), below (2); the unrelated grant
    // is left out. The depth is 6 because the UV-Vis DN has six components.
    ASSERT_EQ(orvik_auth_ldap_group_mappings(admin_.get(), 0, kSpectroscopy, &m, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(m[0].ou_dn, kChemistry);
    EXPECT_EQ(m[0].relation, 1);
    EXPECT_EQ(m[1].relation, 0);
    EXPECT_STREQ(m[2].ou_dn, kUvVis);
    EXPECT_EQ(m[2].relation, 2);
    EXPECT_EQ(m[2].depth, 6);
    orvik_auth_ldap_free_group_mappings(m);
}

TEST_F(LdapAdminTest, GroupMembersAreTheKnownDirectoryUsersUnderTheContainer) {
    // Four shadow users with DNs, so membership comes from the stored DNs.
    add_directory_user("dora", SlapdFixture::personDn("dora"));
    add_directory_user("bob", SlapdFixture::personDn("bob"));
    add_directory_user("alice", SlapdFixture::personDn("alice"));
    add_directory_user("jsmith", SlapdFixture::personDn("jsmith"));
    // The lambda joins the member names, each followed by a space, in the order returned.
    auto members = [&](int recursive) {
        orvik_auth_ldap_group_member *m = nullptr;
        int n = 0;
        EXPECT_EQ(orvik_auth_ldap_group_members(admin_.get(), 0, kSpectroscopy, recursive, &m, &n), 0);
        std::string names;
        for (int i = 0; i < n; ++i) names += std::string(m[i].username) + " ";
        orvik_auth_ldap_free_group_members(m);
        return names;
    };
    // Recursive listing gives the three persons anywhere under Spectroscopy in name order, while
    // the direct listing gives only dora; jsmith is in neither.
    EXPECT_EQ(members(1), "alice bob dora ");
    EXPECT_EQ(members(0), "dora ");
}

// ---- Where a user's rights come from ----------------------------------------------------------------

TEST_F(LdapAdminTest, GroupNameIsTheCoveringContainerOfADirectoryUserWithoutRoles) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // The grants on Chemistry and UV-Vis leave Spectroscopy itself without one.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kChemistry, "Analyst", 1), 0);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kUvVis, "Analyst", 1), 0);
    std::string alice = add_directory_user("alice", SlapdFixture::personDn("alice"));
    std::string dora = add_directory_user("dora", SlapdFixture::personDn("dora"));
    std::string eve = add_directory_user("eve", SlapdFixture::personDn("eve"));
    std::string nodn = add_directory_user("nodn", "");
    struct Want {
        std::string user_id;
        int rc;
        const char *name;
    };
    // alice, under UV-Vis, is named after the deepest covering grant; dora, directly under
    // Spectroscopy, falls back to Chemistry. A person outside both, a user without a DN, the local
    // administrator and an unknown id all return 0 with the name emptied.
    const Want wants[] = {
        {alice, 1, "UV-Vis"}, {dora, 1, "Chemistry"}, {eve, 0, ""},
        {nodn, 0, ""},        {admin_id(), 0, ""},    {"ldap:ghost", 0, ""},
    };
    for (const Want &w : wants) {
        char name[32] = "stale";
        EXPECT_EQ(orvik_auth_ldap_user_group_name(admin_.get(), w.user_id.c_str(), name, sizeof name), w.rc)
            << w.user_id;
        EXPECT_STREQ(name, w.name) << w.user_id;
    }
    // A direct role takes precedence over every grant.
    ASSERT_EQ(import(entry_of("bob"), "Analyst"), 0);
    // bob holds a direct role and is moved to alice's DN, yet gets 0 and no name.
    exec_sql("UPDATE users SET ldap_dn = '" + SlapdFixture::personDn("alice") + "' WHERE user_id = 'ldap:bob';");
    char name[32];
    EXPECT_EQ(orvik_auth_ldap_user_group_name(admin_.get(), "ldap:bob", name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

// A grant on a group the person belonged to at her last sign-in (in another letter case) gives her
// rights as at a sign-in, so every reading of her rights names that group.
TEST_F(LdapAdminTest, GroupGrantIsReadByEveryViewOfTheUsersRights) {
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    // The grant's DN is written in upper case, while the membership row below holds the group's DN
    // as the fixture spells it.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, "CN=CHEMISTS,ou=teams,dc=halvo,dc=test", "Analyst", 1), 0);
    const std::string eve = add_directory_user("eve", SlapdFixture::personDn("eve"));
    exec_sql("INSERT INTO ldap_user_groups (user_id, group_dn) VALUES ('" + eve + "', '" + SlapdFixture::kChemistsDn +
             "');");
    char name[32] = "stale";
    // The name shown is the RDN value as the grant spells it.
    EXPECT_EQ(orvik_auth_ldap_user_group_name(admin_.get(), eve.c_str(), name, sizeof name), 1);
    EXPECT_STREQ(name, "CHEMISTS");
    int from = -1, n = -1;
    orvik_auth_ldap_grant *grants = nullptr;
    // from is 2, as for rights that come from grants; a null names buffer with size 0 is allowed.
    ASSERT_EQ(orvik_auth_ldap_user_grants(admin_.get(), eve.c_str(), &from, nullptr, 0, &grants, &n), 0);
    EXPECT_EQ(from, 2);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(grants[0].is_effective, 1);
    EXPECT_STREQ(grants[0].role_name, "Analyst");
    orvik_auth_ldap_free_grants(grants);
    uint32_t rights = 0;
    // The resolved rights are the granted role's READ.
    ASSERT_EQ(orvik_auth_ldap_resolve_permissions(admin_.get(), eve.c_str(), &rights), 0);
    EXPECT_EQ(rights, ORVIK_AUTH_PERM_READ);
}

// The container is named as the directory tree names it: its first value with the escapes read.
struct EscapedContainer {
    // Each case gives a container RDN with escapes and the name the export must show for it.
    const char *name;
    const char *rdn;
    const char *shown;
};

class GroupNameReadsEscapes : public LdapAdminTest, public ::testing::WithParamInterface<EscapedContainer> {};

TEST_P(GroupNameReadsEscapes, AsTheTreeNamesTheContainer) {
    const EscapedContainer &c = GetParam();
    add_role("Analyst", ORVIK_AUTH_PERM_READ);
    const std::string ou = std::string(c.rdn) + ",ou=Labs,dc=halvo,dc=test";
    // The grant is on the escaped container, and zed's DN lies directly under it.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, ou.c_str(), "Analyst", 1), 0);
    const std::string id = add_directory_user("zed", "uid=zed," + ou);
    char name[64] = "stale";
    EXPECT_EQ(orvik_auth_ldap_user_group_name(admin_.get(), id.c_str(), name, sizeof name), 1);
    EXPECT_STREQ(name, c.shown);
}

// Example: "ou=R\2CD" reads \2C as the hex byte 2C, a comma, and shows "R,D". In HexUtf8, \C3\A9
// become the two raw bytes C3 A9.
INSTANTIATE_TEST_SUITE_P(Rdn, GroupNameReadsEscapes,
                         ::testing::Values(EscapedContainer{"Plain", "ou=Chemistry", "Chemistry"},
                                           EscapedContainer{"EscapedComma", "CN=Lee\\, Ann", "Lee, Ann"},
                                           EscapedContainer{"HexComma", "ou=R\\2CD", "R,D"},
                                           EscapedContainer{"Plus", "cn=A\\+B", "A+B"},
                                           EscapedContainer{"Quotes", "ou=\\\"QC\\\"", "\"QC\""},
                                           EscapedContainer{"Backslash", "ou=a\\\\b", "a\\b"},
                                           EscapedContainer{"HexUtf8", "ou=Caf\\C3\\A9", "Caf\xC3\xA9"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LdapAdminTest, ResolvedPermissionsComeFromDirectRolesOrElseTheDeepestGrants) {
    add_role("Reader", ORVIK_AUTH_PERM_READ);
    add_role("Signer", ORVIK_AUTH_PERM_SIGN);
    // Reader on Chemistry and Signer on UV-Vis, both recursive, so alice, under UV-Vis, is covered
    // by both.
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kChemistry, "Reader", 1), 0);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kUvVis, "Signer", 1), 0);
    std::string alice = add_directory_user("alice", SlapdFixture::personDn("alice"));
    uint32_t rights = 0;
    ASSERT_EQ(orvik_auth_ldap_resolve_permissions(admin_.get(), alice.c_str(), &rights), 0);
    // Only the deepest grant applies: alice gets SIGN alone, not SIGN and READ together.
    EXPECT_EQ(rights, ORVIK_AUTH_PERM_SIGN);
    ASSERT_EQ(orvik_auth_ldap_resolve_permissions(admin_.get(), admin_id().c_str(), &rights), 0);
    // The administrator's rights come from the direct role.
    EXPECT_EQ(rights, ORVIK_AUTH_PERM_ADMIN);
    exec_sql("UPDATE users SET is_deleted = 1 WHERE user_id = '" + alice + "';");
    // A deleted user returns NOT_FOUND, and the rights out is still set to 0.
    EXPECT_EQ(orvik_auth_ldap_resolve_permissions(admin_.get(), alice.c_str(), &rights), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_EQ(rights, 0u);
}

TEST_F(LdapAdminTest, UserGrantsShowTheSourceOfRightsAndTheCoveringGrants) {
    add_role("Alpha", ORVIK_AUTH_PERM_READ);
    add_role("Beta", ORVIK_AUTH_PERM_SIGN);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kChemistry, "Alpha", 1), 0);
    ASSERT_EQ(orvik_auth_ldap_ou_role_add(admin_.get(), 0, kUvVis, "Beta", 1), 0);
    std::string alice = add_directory_user("alice", SlapdFixture::personDn("alice"));

    int from = -1, n = -1;
    char names[64] = "stale";
    orvik_auth_ldap_grant *grants = nullptr;
    // alice has no direct role: from is 2 and the names are emptied. Both covering grants are
    // listed, deepest first, and only the first is effective.
    ASSERT_EQ(orvik_auth_ldap_user_grants(admin_.get(), alice.c_str(), &from, names, sizeof names, &grants, &n), 0);
    EXPECT_EQ(from, 2);
    EXPECT_STREQ(names, "");
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(grants[0].role_name, "Beta");
    EXPECT_EQ(grants[0].is_effective, 1);
    EXPECT_EQ(grants[1].is_effective, 0);
    orvik_auth_ldap_free_grants(grants);

    // Direct roles: every grant is shown as not effective, the names as far as they fit.
    ASSERT_EQ(import(entry_of("bob"), "Beta"), 0);
    // bob gets Alpha by SQL beside the imported Beta, and alice's DN, so the same two grants cover
    // him.
    exec_sql("INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) "
             "SELECT 'ldap:bob', role_id, 0, 'x' FROM roles WHERE role_name = 'Alpha';");
    exec_sql("UPDATE users SET ldap_dn = '" + SlapdFixture::personDn("alice") + "' WHERE user_id = 'ldap:bob';");
    ASSERT_EQ(orvik_auth_ldap_user_grants(admin_.get(), "ldap:bob", &from, names, sizeof names, &grants, &n), 0);
    // With direct roles, from is 1, the names are listed in name order, and neither grant is
    // effective.
    EXPECT_EQ(from, 1);
    EXPECT_STREQ(names, "Alpha, Beta");
    ASSERT_EQ(n, 2);
    EXPECT_EQ(grants[0].is_effective + grants[1].is_effective, 0);
    orvik_auth_ldap_free_grants(grants);
    // A 10-byte buffer holds 9 characters and a NUL, so "Alpha, Beta" is cut to "Alpha, Be";
    // grants and count outs may be null.
    char cut[10];
    ASSERT_EQ(orvik_auth_ldap_user_grants(admin_.get(), "ldap:bob", &from, cut, sizeof cut, nullptr, nullptr), 0);
    EXPECT_STREQ(cut, "Alpha, Be");

    // A local user without roles has neither.
    std::string plain = add_directory_user("plain", "");
    // Setting auth_type to 0 makes plain a local user without roles: from is 0 and no grants come
    // back.
    exec_sql("UPDATE users SET auth_type = 0 WHERE user_id = '" + plain + "';");
    ASSERT_EQ(orvik_auth_ldap_user_grants(admin_.get(), plain.c_str(), &from, names, sizeof names, &grants, &n), 0);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(grants, nullptr);
    // An unknown user id gives NOT_FOUND, even with every optional out null.
    EXPECT_EQ(orvik_auth_ldap_user_grants(admin_.get(), "ldap:ghost", &from, nullptr, 0, nullptr, nullptr),
              ORVIK_AUTH_ERR_NOT_FOUND);
}

}  // namespace
