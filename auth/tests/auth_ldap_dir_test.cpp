// The directory client against a private slapd: person reads, searches over search bases, browsing,
// the connection test, the pool's reuse, expiry, retry and overflow, time limits on servers that stop
// answering, filter escaping and what diagnostic lines may carry.
#include "auth_ldap_conn.h"
#include "auth_ldap_dir.h"
#include "auth_ldap_pool.h"

#include "SlapdEnvironment.h"
#include "auth_test_support.h"
#include "db_users.h"
#include "install_settings.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

namespace {

using namespace authtest;
using halvo::testing::BindAnsweringListener;
using halvo::testing::BindThenSilentListener;
using halvo::testing::SilentListener;
using halvo::testing::SlapdFixture;

// kUvVis lies under kChemistry, so a subtree search of kChemistry also reaches the persons of
// kUvVis.
constexpr const char *kSuffix = SlapdFixture::kSuffix;
constexpr const char *kUvVis = "ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kChemistry = "ou=Chemistry,ou=Labs,dc=halvo,dc=test";

// Set by the environment registered below, and shared by every test in the binary.
SlapdFixture *g_server = nullptr;

// Entries of classes that only browsing classifies: an organization and a domain that the browse
// filter returns because they also carry posixAccount.
const char *kOddEntries[] = {
    "dn: ou=Odd,dc=halvo,dc=test\nobjectClass: organizationalUnit\nou: Odd",
    "dn: cn=Partner Org,ou=Odd,dc=halvo,dc=test\nobjectClass: organization\nobjectClass: posixAccount\n"
    "o: Partner\ncn: Partner Org\nuid: partner\nuidNumber: 20001\ngidNumber: 5000\nhomeDirectory: /home/partner",
    "dn: dc=lab2,ou=Odd,dc=halvo,dc=test\nobjectClass: domain\nobjectClass: posixAccount\n"
    "dc: lab2\ncn: Lab Two\nuid: lab2\nuidNumber: 20002\ngidNumber: 5000\nhomeDirectory: /home/lab2",
};

// The environment starts one slapd for the binary with the odd entries added, and stores its
// fixture in g_server.
const auto *const g_env = halvo::testing::addSlapdEnvironment(&g_server, [] {
    SlapdFixture::Options options;
    options.extraLdif.assign(std::begin(kOddEntries), std::end(kOddEntries));
    options.logOperations = true;  // tells the binds that came in clear
    return options;
}());

// A replacement clock for the pool: dir_pool_set_clock(fake_clock) makes idle times follow
// g_fake_now, in milliseconds, and TearDown restores the real clock with nullptr.
int64_t g_fake_now = 0;
int64_t fake_clock() { return g_fake_now; }

using Clock = std::chrono::steady_clock;
// steady_clock is used so that changes to the system time cannot distort the elapsed seconds.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The next search starts one byte after the last hit, so overlapping hits count: "aa" occurs twice
// in "aaa".
size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// An address on a port taken from freePort; the tests that use it expect the connect step to fail.
std::string closed_uri() { return "ldap://127.0.0.1:" + std::to_string(SlapdFixture::freePort()); }

// None writes no settings file, so the open creates a new one with no CA; Trusted and Untrusted
// name the fixture's two CA files.
enum class Ca { None, Trusted, Untrusted };

// A fresh database whose installation settings name the given CA file; the pool is emptied and the
// system clock restored after each test.
class DirTest : public ::testing::Test {
protected:
    void SetUp() override { open_db(Ca::Trusted); }
    // The pool is shut down before the database closes, and the real clock is restored, so nothing
    // carries over to the next test.
    void TearDown() override {
        auth_ldap_dir_pool_shutdown();
        dir_pool_set_clock(nullptr);
        auth_db_close();
        fs::remove_all(dir_);
    }

    // Can be called again inside a test: the earlier database is closed and its directory removed
    // before a new one is made.
    void open_db(Ca ca) {
        if (!dir_.empty()) {
            auth_db_close();
            fs::remove_all(dir_);
        }
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        std::string file = ca == Ca::Trusted     ? g_server->caFile()
                           : ca == Ca::Untrusted ? g_server->untrustedCaFile()
                                                 : "";
        // The CA file has to be in the settings file before auth_db_open, because the installation
        // values are read during the open.
        if (!file.empty()) std::ofstream(dir_ / kInstallSettingsFile) << kInstallKeyLdapCaFile << " = " << file << "\n";
        ASSERT_EQ(auth_db_open((dir_ / "auth.db").string().c_str()), ORVIK_AUTH_OK);
    }

    // s{} zeroes every field, so use_tls is 0 and the search filter is empty unless a test sets
    // them; snprintf cuts values at the field sizes.
    static orvik_auth_ldap_source source(const std::string &uri = g_server->ldapUri(),
                                         const char *admin_dn = SlapdFixture::kReaderDn,
                                         const char *password = SlapdFixture::kReaderPassword, int timeout = 5) {
        orvik_auth_ldap_source s{};
        s.id = 1;
        std::snprintf(s.name, sizeof s.name, "test");
        std::snprintf(s.server_uri, sizeof s.server_uri, "%s", uri.c_str());
        std::snprintf(s.base_dn, sizeof s.base_dn, "%s", kSuffix);
        std::snprintf(s.admin_bind_dn, sizeof s.admin_bind_dn, "%s", admin_dn);
        std::snprintf(s.admin_password, sizeof s.admin_password, "%s", password);
        s.timeout_seconds = timeout;
        s.is_active = 1;
        return s;
    }

    // Only the result code is returned; the entry is thrown away.
    static int read_user(const orvik_auth_ldap_source &s, const char *name) {
        orvik_auth_ldap_entry e;
        return auth_ldap_dir_get_user_info(&s, name, &e);
    }

    fs::path dir_;
};

// Filter escaping ---------------------------------------------------------------------------------

struct EscapeCase {
    std::string value;
    size_t size;
    int want;
    std::string escaped;
};

class EscapeFilterValue : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeFilterValue, EscapesSpecialBytesWithinTheBuffer) {
    const EscapeCase &c = GetParam();
    // The buffer is one byte longer than the size passed and filled with 'x', so a missing
    // terminator or a leftover shows in the string comparison.
    std::vector<char> out(c.size + 1, 'x');
    EXPECT_EQ(auth_ldap_escape_filter_value(c.value.c_str(), out.data(), c.size), c.want);
    // On refusal the expected text is "", so the function has to clear the buffer rather than
    // leave a partial result.
    EXPECT_STREQ(out.data(), c.escaped.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeFilterValue,
    ::testing::Values(EscapeCase{"plain", 16, 0, "plain"}, EscapeCase{"a*b(c)d\\e", 32, 0, "a\\2ab\\28c\\29d\\5ce"},
                      EscapeCase{"", 1, 0, ""}, EscapeCase{"\xe5\xbc\xa0", 4, 0, "\xe5\xbc\xa0"},
                      // The name buffer: 191 bytes of escaped text fit, 192 do not.
                      EscapeCase{std::string(191, 'a'), 192, 0, std::string(191, 'a')},
                      EscapeCase{std::string(192, 'a'), 192, -3, ""},
                      EscapeCase{std::string(188, 'a') + "*", 192, 0, std::string(188, 'a') + "\\2a"},
                      EscapeCase{std::string(189, 'a') + "*", 192, -3, ""},
                      // The keyword buffer: 767 and 768 bytes.
                      EscapeCase{std::string(767, 'k'), 768, 0, std::string(767, 'k')},
                      EscapeCase{std::string(768, 'k'), 768, -3, ""},
                      EscapeCase{std::string(255, '(') + "ab", 768, 0,
                                 [] {
                                     // Builds the expected text of the 255-parenthesis case, one
                                     // "\28" for each parenthesis.
                                     std::string s;
                                     for (int i = 0; i < 255; ++i) s += "\\28";
                                     return s + "ab";
                                 }()},
                      EscapeCase{std::string(256, '('), 768, -3, ""}));

// A null value is escaped as the empty string, while a null buffer or a zero size is refused.
TEST(EscapeFilterValueArgs, NullValueIsEmptyAndMissingBufferIsRefused) {
    char out[4] = "zz";
    EXPECT_EQ(auth_ldap_escape_filter_value(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(auth_ldap_escape_filter_value("a", nullptr, 4), -3);
    EXPECT_EQ(auth_ldap_escape_filter_value("a", out, 0), -3);
}

// Diagnostic values -------------------------------------------------------------------------------

struct DiagCase {
    // One row of the diagnostic table: the raw value, the byte limit and the text expected back.
    const char *value;
    size_t limit;
    const char *want;
};

class DiagValue : public ::testing::TestWithParam<DiagCase> {};

// Each byte outside printable ASCII becomes one "?", and the result is cut at limit bytes.
TEST_P(DiagValue, KeepsPrintableAsciiOnly) {
    EXPECT_EQ(auth_ldap_diag_value(GetParam().value, GetParam().limit), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, DiagValue,
                         ::testing::Values(DiagCase{"ou=Labs,dc=x", 511, "ou=Labs,dc=x"},
                                           DiagCase{"a\nb\r\tc", 511, "a?b??c"},
                                           DiagCase{"\x1b[31m\x7f", 511, "?[31m?"},
                                           DiagCase{"\xe5\xbc\xa0", 511, "???"}, DiagCase{nullptr, 511, ""},
                                           DiagCase{"abcdef", 3, "abc"}));

// A keyword and a name that each carry a line break must not start a new stderr line, and the
// reader password must never appear in the output.
TEST_F(DirTest, NoValueStartsALineOfItsOwnAndNoPasswordIsWritten) {
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_entry *entries = nullptr;
    int count = -1;
    testing::internal::CaptureStderr();
    const char *keyword = "x\n[orvik_auth] forged line";
    // A keyword with a line break is still searched; it only matches no one.
    EXPECT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, keyword, 0, &entries, &count), 0);
    EXPECT_EQ(read_user(s, "y\r\n[orvik_auth] forged by name"), -7);
    std::string err = testing::internal::GetCapturedStderr();
    std::free(entries);
    std::istringstream lines(err);
    // line.rfind(prefix, 0) == 0 is the starts-with test, so each captured line must not begin
    // with the injected prefix.
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("[orvik_auth] forged", 0), 0u) << line;
    // The logged keyword shows the newline replaced by "?", as auth_ldap_diag_value does.
    EXPECT_NE(err.find("keyword='x?[orvik_auth] forged line'"), std::string::npos) << err;
    EXPECT_EQ(err.find(SlapdFixture::kReaderPassword), std::string::npos);
}

// Connection test ---------------------------------------------------------------------------------

enum class Uri { Plain, Tls, Closed, Bad, Empty };

// One connection-test case: which address, which CA, the bind DN and password, the expected code,
// and the expected message or message prefix.
struct TestCase {
    const char *label;
    Uri uri;
    Ca ca;
    const char *dn;
    const char *password;
    int want;
    const char *message_prefix;  // the whole message when want is 0
};

class ConnectionTest : public DirTest, public ::testing::WithParamInterface<TestCase> {};

// Each case opens its own database, because the CA file is read from the installation settings at
// open.
TEST_P(ConnectionTest, AnswersTheStepThatFailed) {
    const TestCase &c = GetParam();
    open_db(c.ca);
    // Bad uses a scheme other than ldap, which already fails at the initialize step; Empty passes
    // "".
    std::string uri = c.uri == Uri::Plain    ? g_server->ldapUri()
                      : c.uri == Uri::Tls    ? g_server->ldapsUri()
                      : c.uri == Uri::Closed ? closed_uri()
                      : c.uri == Uri::Bad    ? "http://127.0.0.1:1"
                                             : "";
    char message[256];
    // Filling the buffer with 'x' shows that the message is always written, success included.
    std::memset(message, 'x', sizeof message);
    testing::internal::CaptureStderr();
    EXPECT_EQ(auth_ldap_dir_test(uri.c_str(), 0, c.dn, c.password, 5, message, sizeof message), c.want);
    std::string err = testing::internal::GetCapturedStderr();
    // On success the whole message must equal the expected text; on failure only its start is
    // checked, and that start names the step that failed.
    if (c.want == 0)
        EXPECT_STREQ(message, c.message_prefix);
    else
        EXPECT_EQ(std::string(message).rfind(c.message_prefix, 0), 0u) << message;
    EXPECT_EQ(err.find(SlapdFixture::kReaderPassword), std::string::npos);
    // The connection test opens its own connection, so no pool line may appear in the log.
    EXPECT_EQ(err.find("pool:"), std::string::npos) << "the connection test never enters the pool";
}

const char *const kReader = SlapdFixture::kReaderDn;
const char *const kPass = SlapdFixture::kReaderPassword;

// A null DN with a null password binds anonymously and succeeds, but a DN with an empty or null
// password is refused with "bind: empty password". Over ldaps, a server certificate signed by an
// untrusted CA fails at connect, and so does one when no CA file is configured. For EmptyUri the
// prefix "" matches any message.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionTest,
    ::testing::Values(TestCase{"GoodBind", Uri::Plain, Ca::Trusted, kReader, kPass, 0, ""},
                      TestCase{"Anonymous", Uri::Plain, Ca::Trusted, nullptr, nullptr, 0, ""},
                      TestCase{"WrongPassword", Uri::Plain, Ca::Trusted, kReader, "wrong", -34, "bind: "},
                      TestCase{"EmptyPassword", Uri::Plain, Ca::Trusted, kReader, "", -34, "bind: empty password"},
                      TestCase{"NullPassword", Uri::Plain, Ca::Trusted, kReader, nullptr, -34, "bind: empty password"},
                      TestCase{"ClosedPort", Uri::Closed, Ca::Trusted, kReader, kPass, -33, "connect: "},
                      TestCase{"NotAnLdapUri", Uri::Bad, Ca::Trusted, kReader, kPass, -33, "initialize: "},
                      TestCase{"EmptyUri", Uri::Empty, Ca::Trusted, kReader, kPass, -3, ""},
                      TestCase{"TlsTrustedCa", Uri::Tls, Ca::Trusted, kReader, kPass, 0, ""},
                      TestCase{"TlsUntrustedCa", Uri::Tls, Ca::Untrusted, kReader, kPass, -33, "connect: "},
                      TestCase{"TlsSystemTrustOnly", Uri::Tls, Ca::None, kReader, kPass, -33, "connect: "}),
    [](const ::testing::TestParamInfo<TestCase> &info) { return std::string(info.param.label); });

// Sources that require TLS -------------------------------------------------------------------------

enum class TlsServer { Plain, PlainUntrustedCa, NoTls, Ldaps };
// Either the one-shot connection test or the pooled directory read.
enum class TlsPath { ConnectionTest, Pool };

// One required-TLS case: the server, the path taken, and the expected code.
struct TlsCase {
    const char *label;
    TlsServer server;
    TlsPath path;
    int want;
};

class RequiredTls : public DirTest, public ::testing::WithParamInterface<TlsCase> {};

// A source that requires TLS on an ldap:// address binds only after StartTLS; where StartTLS fails,
// no bind is sent at all, whatever the server would have answered to one.
TEST_P(RequiredTls, BindsOnlyOverStartTls) {
    const TlsCase &c = GetParam();
    // Only the PlainUntrustedCa case opens the database with the untrusted CA, so StartTLS to the
    // real slapd fails the certificate check.
    open_db(c.server == TlsServer::PlainUntrustedCa ? Ca::Untrusted : Ca::Trusted);
    // A listener without TLS that counts the binds it gets; the test expects it to get none.
    BindAnsweringListener no_tls(0, std::string());  // would accept any bind
    ASSERT_GT(no_tls.port(), 0);
    const std::string uri = c.server == TlsServer::NoTls   ? no_tls.uri()
                            : c.server == TlsServer::Ldaps ? g_server->ldapsUri()
                                                           : g_server->ldapUri();
    // The slapd counters are taken before the call, so the checks below see only binds made by
    // this case.
    const int clear_before = g_server->bindsInClear();
    const int binds_before = g_server->binds();
    ASSERT_GE(clear_before, 0);
    char message[256];
    std::memset(message, 'x', sizeof message);
    testing::internal::CaptureStderr();
    if (c.path == TlsPath::ConnectionTest) {
        EXPECT_EQ(auth_ldap_dir_test(uri.c_str(), 1, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword, 5, message,
                                     sizeof message),
                  c.want);
        // Only a TLS failure has to name the starttls step in its message.
        if (c.want == ORVIK_AUTH_ERR_LDAP_TLS) {
            EXPECT_EQ(std::string(message).rfind("starttls: ", 0), 0u) << message;
        }
    } else {
        orvik_auth_ldap_source s = source(uri);
        // The source requires TLS, so the pool path has to run StartTLS before its admin bind.
        s.use_tls = 1;
        EXPECT_EQ(read_user(s, "alice"), c.want);
        // A second request takes the pooled connection, still over TLS.
        if (c.want == 0) {
            EXPECT_EQ(read_user(s, "bob"), 0);
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Whatever the outcome, the listener without TLS never got a bind, and slapd got no new bind
    // in clear.
    EXPECT_EQ(no_tls.binds(), 0) << "no bind after a refused StartTLS";
    EXPECT_EQ(g_server->bindsInClear(), clear_before) << err;
    // On success slapd's bind count rose while its count of binds in clear did not, so the bind
    // went over TLS.
    if (c.want == 0) {
        EXPECT_GT(g_server->binds(), binds_before) << "the bind went over TLS";
    }
    EXPECT_EQ(err.find(SlapdFixture::kReaderPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequiredTls,
    ::testing::Values(TlsCase{"TestOverStartTls", TlsServer::Plain, TlsPath::ConnectionTest, 0},
                      TlsCase{"TestUntrustedCertificate", TlsServer::PlainUntrustedCa, TlsPath::ConnectionTest, -37},
                      TlsCase{"TestServerWithoutTls", TlsServer::NoTls, TlsPath::ConnectionTest, -37},
                      TlsCase{"TestLdapsUnchanged", TlsServer::Ldaps, TlsPath::ConnectionTest, 0},
                      TlsCase{"PoolOverStartTls", TlsServer::Plain, TlsPath::Pool, 0},
                      TlsCase{"PoolUntrustedCertificate", TlsServer::PlainUntrustedCa, TlsPath::Pool, -37},
                      TlsCase{"PoolServerWithoutTls", TlsServer::NoTls, TlsPath::Pool, -37},
                      TlsCase{"PoolLdapsUnchanged", TlsServer::Ldaps, TlsPath::Pool, 0}),
    [](const ::testing::TestParamInfo<TlsCase> &info) { return std::string(info.param.label); });

// The first read pools a plain connection. Once use_tls is set, the next read opens a second
// connection instead of reusing it, so whether TLS is required keeps the pool's entries apart, and
// no further bind goes in clear.
TEST_F(DirTest, PooledPlainConnectionNeverServesASourceThatRequiresTls) {
    orvik_auth_ldap_source s = source();
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_user(s, "alice"), 0);
    const int clear = g_server->bindsInClear();
    s.use_tls = 1;
    EXPECT_EQ(read_user(s, "alice"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "pool: NEW connection"), 2u) << err;
    EXPECT_EQ(g_server->bindsInClear(), clear);
}

// Servers that stop answering ---------------------------------------------------------------------

constexpr double kWithinTimeout = 4.0;  // for a 1-second timeout: generous slack, never hangs

// The silent listener accepts connections and never answers, so each call has to give up on its
// own time limit of 1 second.
TEST_F(DirTest, ServerThatNeverAnswersHoldsTheCallerOneTimeoutAtMost) {
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    char message[128];
    auto start = Clock::now();
    // The plain connect succeeds, so the wait ends at the bind step.
    EXPECT_EQ(auth_ldap_dir_test(silent.uri().c_str(), 0, kReader, kPass, 1, message, sizeof message), -34);
    EXPECT_LT(seconds_since(start), kWithinTimeout);
    EXPECT_EQ(std::string(message).rfind("bind: ", 0), 0u) << message;

    // Over ldaps the TLS handshake never gets an answer, so here the failure is at connect.
    std::string tls = "ldaps://127.0.0.1:" + std::to_string(silent.port());
    start = Clock::now();
    EXPECT_EQ(auth_ldap_dir_test(tls.c_str(), 0, kReader, kPass, 1, message, sizeof message), -33);
    EXPECT_LT(seconds_since(start), kWithinTimeout);

    orvik_auth_ldap_source s = source(silent.uri(), kReader, kPass, 1);
    testing::internal::CaptureStderr();
    start = Clock::now();
    EXPECT_EQ(read_user(s, "alice"), -34);
    EXPECT_LT(seconds_since(start), kWithinTimeout);
    // The pool's log lines are captured only to keep them off the test output.
    testing::internal::GetCapturedStderr();
}

// The listener answers the bind and then never answers a search.
TEST_F(DirTest, SearchThatIsNeverAnsweredFailsOnceAndDropsTheConnection) {
    BindThenSilentListener mute;
    ASSERT_GT(mute.port(), 0);
    orvik_auth_ldap_source s = source(mute.uri(), kReader, kPass, 1);
    // The three bases are identical, so a search that moved on to the next base after a timeout
    // would wait three times.
    orvik_auth_ldap_base bases[3]{};
    for (auto &b : bases) {
        std::snprintf(b.base_dn, sizeof b.base_dn, "%s", kSuffix);
        b.search_scope = 2;
    }
    orvik_auth_ldap_entry *entries = nullptr;
    int count = -1;
    orvik_auth_ldap_tree_node *nodes = nullptr;
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    EXPECT_EQ(auth_ldap_dir_search_users(&s, bases, 3, "a", 0, &entries, &count), -35);
    // One timeout covers all three bases: the first unanswered search ends the whole call.
    EXPECT_LT(seconds_since(start), kWithinTimeout) << "one timeout for all three bases";
    // On failure the output is reset to nullptr and 0.
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0);
    start = Clock::now();
    EXPECT_EQ(read_user(s, "alice"), -35);
    EXPECT_EQ(auth_ldap_dir_browse_children(&s, nullptr, &nodes, &count), -35);
    EXPECT_LT(seconds_since(start), 2 * kWithinTimeout);
    std::string err = testing::internal::GetCapturedStderr();
    // Three calls give three discards and no reuse: each call opens a new connection, and a
    // connection that timed out is dropped instead of being returned to the pool.
    EXPECT_EQ(count_of(err, "REUSE"), 0u) << "a connection that timed out is never handed out again\n" << err;
    EXPECT_EQ(count_of(err, "DISCARD"), 3u) << err;
}

// Reading one person ------------------------------------------------------------------------------

struct PersonCase {
    // One person-read case: read by name or by DN, the key, the expected code, and for a success
    // the fields expected in the entry.
    const char *label;
    bool by_dn;
    std::string key;
    int want;
    const char *username = "";
    const char *display_name = "";
    const char *mail = "";
    const char *department = "";
};

class PersonRead : public DirTest, public ::testing::WithParamInterface<PersonCase> {};

TEST_P(PersonRead, FillsTheEntryOrAnswersWhyNot) {
    const PersonCase &c = GetParam();
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_entry e;
    // The entry is filled with 'x' bytes, so a failure has to clear dn itself, and a success has
    // to fill or clear every field checked.
    std::memset(&e, 'x', sizeof e);
    testing::internal::CaptureStderr();
    int rc = c.by_dn ? auth_ldap_dir_get_user_info_by_dn(&s, c.key.c_str(), &e)
                     : auth_ldap_dir_get_user_info(&s, c.key.c_str(), &e);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, c.want);
    if (c.want != 0) {
        EXPECT_STREQ(e.dn, "");
        return;
    }
    EXPECT_STREQ(e.username, c.username);
    EXPECT_STREQ(e.display_name, c.display_name);
    EXPECT_STREQ(e.mail, c.mail);
    EXPECT_STREQ(e.department, c.department);
    // The fresh database has no local users, so no entry is marked as known locally.
    EXPECT_EQ(e.exists_locally, 0);
    // The DN handed out reads the same person back (the server may write escapes its own way).
    orvik_auth_ldap_entry again;
    testing::internal::CaptureStderr();
    EXPECT_EQ(auth_ldap_dir_get_user_info_by_dn(&s, e.dn, &again), 0) << e.dn;
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(again.username, c.username);
}

// "star*" and "*" are matched literally, not as wildcards. A 191-byte name fits the escape buffer
// and is simply not found, while 192 bytes are refused before any request. A DN that is absent
// gets a different code from one that exists but is no person. A name given in another case finds
// the person, and the directory's spelling comes back.
INSTANTIATE_TEST_SUITE_P(
    Table, PersonRead,
    ::testing::Values(
        PersonCase{"ByName", false, "alice", 0, "alice", "Alice Analyst", "alice@halvo.test", "Spectroscopy"},
        PersonCase{"ByNameFallbacks", false, "bob", 0, "bob", "Bob Plain", "", ""},
        PersonCase{"PosixAccount", false, "dora", 0, "dora", "Dora Posix", "dora@halvo.test", ""},
        PersonCase{"LiteralSpecials", false, "star*user", 0, "star*user", "Star * (Test) \\ User", "star@halvo.test",
                   "Chemistry"},
        PersonCase{"StarIsNoWildcard", false, "star*", -7}, PersonCase{"LoneStar", false, "*", -7},
        PersonCase{"UnderPeopleWithAChineseName", false, "zhang.wei", 0, "zhang.wei", "张伟", "zhang.wei@halvo.test",
                   ""},
        PersonCase{"Unknown", false, "nobody", -7}, PersonCase{"LongestName", false, std::string(191, 'n'), -7},
        PersonCase{"NameTooLong", false, std::string(192, 'n'), -3}, PersonCase{"EmptyName", false, "", -3},
        PersonCase{"ByDnEscapedComma", true, SlapdFixture::personDn("jsmith"), 0, "jsmith", "John Smith",
                   "jsmith@halvo.test", "Chemistry"},
        PersonCase{"ByDnOfAContainer", true, "ou=Labs,dc=halvo,dc=test", -7},
        PersonCase{"ByDnUnderPeople", true, SlapdFixture::personDn("zhang.wei"), 0, "zhang.wei", "张伟",
                   "zhang.wei@halvo.test", ""},
        PersonCase{"ByDnNoSuchEntry", true, "uid=ghost,dc=halvo,dc=test", -35},
        PersonCase{"ByDnOfAContact", true, SlapdFixture::kContactDn, -7},
        PersonCase{"ByNameWithADnOverTheField", false, "deep", -3},
        PersonCase{"NonAsciiNameInOtherCase", false, "øYVIND", 0, "Øyvind", "Øyvind Nord", "", ""},
        PersonCase{"EmptyDn", true, "", -3}),
    [](const ::testing::TestParamInfo<PersonCase> &info) { return std::string(info.param.label); });

// A local account named alice with auth type LDAP is what sets exists_locally for alice's entries,
// and only for hers.
TEST_F(DirTest, KnownDirectoryUsersAreMarkedAndTlsSourcesWork) {
    orvik_auth_user u{};
    std::snprintf(u.user_id, sizeof u.user_id, "ldap:alice");
    std::snprintf(u.username, sizeof u.username, "alice");
    std::snprintf(u.full_name, sizeof u.full_name, "Alice");
    std::snprintf(u.auth_provider, sizeof u.auth_provider, "ldap");
    u.auth_type = ORVIK_AUTH_TYPE_LDAP;
    u.created_at = 1;
    ASSERT_EQ(auth_db_user_insert(&u), 0);

    orvik_auth_ldap_source s = source(g_server->ldapsUri());
    orvik_auth_ldap_entry e;
    testing::internal::CaptureStderr();
    ASSERT_EQ(auth_ldap_dir_get_user_info(&s, "alice", &e), 0);
    EXPECT_EQ(e.exists_locally, 1);
    ASSERT_EQ(auth_ldap_dir_get_user_info(&s, "bob", &e), 0);
    EXPECT_EQ(e.exists_locally, 0);
    orvik_auth_ldap_entry *entries = nullptr;
    int count = 0;
    ASSERT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, "Analyst", 0, &entries, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(entries[0].exists_locally, 1);
    std::free(entries);
    // Inside a caller's transaction the check still answers.
    ASSERT_EQ(auth_db_begin(), 0);
    // The caller's transaction is still open here, and the local-account check has to answer
    // inside it; the commit below ends it.
    ASSERT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, "Analyst", 0, &entries, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(entries[0].exists_locally, 1);
    std::free(entries);
    EXPECT_EQ(auth_db_commit(), 0);
    testing::internal::GetCapturedStderr();
}

// Searching ---------------------------------------------------------------------------------------

struct BaseSpec {
    // One search base as the test gives it: a DN, a scope, where 1 gives one level and 2 the
    // subtree in these tables, and a base-specific filter.
    const char *dn;
    int scope;
    const char *filter;
};

// One search case: bases (an empty list passes nullptr), the source filter, the keyword, the
// maximum (0 means no limit in these tables), the expected code and the usernames expected.
struct SearchCase {
    const char *label;
    std::vector<BaseSpec> bases;
    const char *source_filter;
    const char *keyword;
    int max;
    int want;
    std::set<std::string> usernames;
};

class SearchUsers : public DirTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchUsers, FindsEachPersonOnce) {
    const SearchCase &c = GetParam();
    orvik_auth_ldap_source s = source();
    std::snprintf(s.search_filter, sizeof s.search_filter, "%s", c.source_filter);
    std::vector<orvik_auth_ldap_base> bases(c.bases.size());
    for (size_t i = 0; i < c.bases.size(); ++i) {
        bases[i] = orvik_auth_ldap_base{};
        std::snprintf(bases[i].base_dn, sizeof bases[i].base_dn, "%s", c.bases[i].dn);
        std::snprintf(bases[i].search_filter, sizeof bases[i].search_filter, "%s", c.bases[i].filter);
        bases[i].search_scope = c.bases[i].scope;
    }
    // entries starts as a non-null junk pointer, so the check below shows the call always
    // overwrites it.
    orvik_auth_ldap_entry *entries = reinterpret_cast<orvik_auth_ldap_entry *>(&s);
    int count = -1;
    testing::internal::CaptureStderr();
    int rc = auth_ldap_dir_search_users(&s, bases.empty() ? nullptr : bases.data(), static_cast<int>(bases.size()),
                                        c.keyword, c.max, &entries, &count);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, c.want) << err;
    std::multiset<std::string> got;
    for (int i = 0; i < count; ++i) got.insert(entries[i].username);
    // A multiset is compared, so a person returned twice fails, even though the expected names
    // form a set.
    EXPECT_EQ(got, std::multiset<std::string>(c.usernames.begin(), c.usernames.end())) << err;
    // The output array is null exactly when the count is 0.
    EXPECT_EQ(entries == nullptr, count == 0);
    std::free(entries);
}

// The same Labs DN in upper case: bases that differ only in case still return alice once.
const char *const kUpperLabs = "OU=LABS,DC=HALVO,DC=TEST";
// Fits the keyword buffer, but not five times into the filter.
const std::string kLongKeyword(400, 'k');

// A null or empty keyword lists everyone under the bases. Chemistry one level gives jsmith and
// star*user, while the subtree adds dora, alice and bob below it. A base filter replaces the
// source filter for that base, so under UV-Vis (mail=*) gives alice. A base with an invalid filter
// gives nothing but still answers 0, and an empty base is skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchUsers,
    ::testing::Values(
        SearchCase{"LiteralAsterisk", {}, "", "*", 0, 0, {"star*user"}},
        SearchCase{"KeywordInDisplayName", {}, "", "analyst", 0, 0, {"alice"}},
        SearchCase{"DuplicateAcrossBasesDifferingInCase",
                   {{kUvVis, 2, ""}, {kUpperLabs, 2, ""}},
                   "",
                   "alice",
                   0,
                   0,
                   {"alice"}},
        SearchCase{"OneLevelBase", {{kChemistry, 1, ""}}, "", nullptr, 0, 0, {"jsmith", "star*user"}},
        SearchCase{"SubtreeBase", {{kChemistry, 2, ""}}, "", "", 0, 0, {"jsmith", "star*user", "dora", "alice", "bob"}},
        SearchCase{"EmptyBaseIsSkipped", {{"", 2, ""}, {kUvVis, 2, ""}}, "", nullptr, 0, 0, {"alice", "bob"}},
        SearchCase{"BaseFilterReplacesSourceFilter",
                   {{kUvVis, 2, "(mail=*)"}},
                   "(departmentNumber=Chemistry)",
                   nullptr,
                   0,
                   0,
                   {"alice"}},
        SearchCase{"SourceFilter", {}, "(departmentNumber=Chemistry)", nullptr, 0, 0, {"jsmith", "star*user"}},
        SearchCase{"InvalidFilterGivesNothing", {{kUvVis, 2, "(((bad"}}, "", nullptr, 0, 0, {}},
        SearchCase{"KeywordTooLongForTheFilter", {}, "", kLongKeyword.c_str(), 0, -3, {}},
        SearchCase{"KeywordInUid", {}, "", "zhang", 0, 0, {"zhang.wei"}},
        SearchCase{"ChineseKeywordInCn", {}, "", "张伟", 0, 0, {"zhang.wei"}},
        SearchCase{"ContactIsNoPerson", {}, "", "Carl", 0, 0, {}},
        SearchCase{"DnOverTheFieldLeftOut", {}, "", "deep", 0, 0, {}},
        SearchCase{"NonAsciiKeywordInOtherCase", {}, "", "ÉMILE", 0, 0, {"Émile"}}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.label); });

// A server that hands out at most 100 entries per answer, with 1 200 persons in one container: read
// in pages, browse and search list every one. A server whose limit holds for paged searches too
// answers -36, never a cut list that looks complete, unless fewer were asked for.
TEST_F(DirTest, PagesReachPastTheServersSizeLimitAndACutListingIsReported) {
    // The large server holds 1 200 persons and hands out 100 per answer, so a full listing needs
    // 12 pages.
    SlapdFixture::Options paged;
    paged.bulkPersons = 1200;
    paged.sizeLimit = 100;
    // The strict server is a copy of the large one with 150 persons, whose limit also applies to
    // paged searches.
    SlapdFixture::Options capped = paged;
    capped.bulkPersons = 150;
    capped.pagedBeyondLimit = false;
    SlapdFixture large(paged), strict(capped);
    ASSERT_TRUE(large.start()) << large.error();
    ASSERT_TRUE(strict.start()) << strict.error();
    const char *bulk = "ou=Bulk,dc=halvo,dc=test";
    orvik_auth_ldap_tree_node *nodes = nullptr;
    orvik_auth_ldap_entry *entries = nullptr;
    int count = 0;
    testing::internal::CaptureStderr();

    orvik_auth_ldap_source s = source(large.ldapUri());
    ASSERT_EQ(auth_ldap_dir_browse_children(&s, bulk, &nodes, &count), 0);
    EXPECT_EQ(count, 1200);
    std::free(nodes);
    std::snprintf(s.base_dn, sizeof s.base_dn, "%s", bulk);
    // A maximum of 5000 lies above 1 200, so every person is expected back.
    ASSERT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, "bulk", 5000, &entries, &count), 0);
    EXPECT_EQ(count, 1200);
    std::free(entries);

    orvik_auth_ldap_source cut = source(strict.ldapUri());
    // A listing cut by the server answers the size-limit code with a null array, never a short
    // list.
    EXPECT_EQ(auth_ldap_dir_browse_children(&cut, bulk, &nodes, &count), ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT);
    EXPECT_EQ(nodes, nullptr);
    std::snprintf(cut.base_dn, sizeof cut.base_dn, "%s", bulk);
    EXPECT_EQ(auth_ldap_dir_search_users(&cut, nullptr, 0, "bulk", 0, &entries, &count),
              ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT);
    EXPECT_EQ(entries, nullptr);
    // Asking for 50, fewer than the limit of 100, is met within the first answer, so the cut is
    // never reached and 50 entries come back.
    ASSERT_EQ(auth_ldap_dir_search_users(&cut, nullptr, 0, "bulk", 50, &entries, &count), 0);
    EXPECT_EQ(count, 50);
    std::free(entries);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the server's size limit cut the answer"), std::string::npos) << err;
}

TEST_F(DirTest, SearchStopsAtMaxResultsAndAtTheServersSizeLimit) {
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_base bases[2]{};
    std::snprintf(bases[0].base_dn, sizeof bases[0].base_dn, "%s", kUvVis);
    std::snprintf(bases[1].base_dn, sizeof bases[1].base_dn, "%s", kChemistry);
    orvik_auth_ldap_entry *entries = nullptr;
    int count = 0;
    testing::internal::CaptureStderr();
    // A maximum of 1 is reached in the first base, so the second base is never searched and the
    // log shows one request.
    ASSERT_EQ(auth_ldap_dir_search_users(&s, bases, 2, nullptr, 1, &entries, &count), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(count_of(err, ">>> LDAP REQUEST"), 1u) << "the second base is not searched once max is reached";
    std::free(entries);

    // ou=Bulk holds more persons than the server hands a non-root account in one answer: read in
    // pages, all of them come back.
    std::snprintf(s.base_dn, sizeof s.base_dn, "ou=Bulk,%s", kSuffix);
    testing::internal::CaptureStderr();
    // The shared slapd holds 150 persons under ou=Bulk, more than one answer carries for this
    // account, so the 150 come back only when read in pages.
    ASSERT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, "bulk", 0, &entries, &count), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 150);
    std::free(entries);

    // A null output array or a null source is refused.
    EXPECT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, nullptr, 0, nullptr, &count), -3);
    EXPECT_EQ(auth_ldap_dir_search_users(nullptr, nullptr, 0, nullptr, 0, &entries, &count), -3);
}

// Browsing ----------------------------------------------------------------------------------------

struct BrowseCase {
    const char *label;
    std::string parent;           // empty: the source's base
    std::set<std::string> nodes;  // "C:name" for a container, "P:name" for a person
};

class BrowseChildren : public DirTest, public ::testing::WithParamInterface<BrowseCase> {};

// Every node has to be exactly one of person or container, and a container never carries a
// username.
TEST_P(BrowseChildren, ClassifiesContainersAndPersons) {
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_tree_node *nodes = nullptr;
    int count = -1;
    testing::internal::CaptureStderr();
    const std::string &parent = GetParam().parent;
    int rc = auth_ldap_dir_browse_children(&s, parent.empty() ? nullptr : parent.c_str(), &nodes, &count);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    std::set<std::string> got;
    for (int i = 0; i < count; ++i) {
        const orvik_auth_ldap_tree_node &n = nodes[i];
        EXPECT_EQ(n.is_person + n.is_container, 1) << n.dn;
        // Each node becomes "C:" or "P:" plus its name, in the same form as the expected sets.
        got.insert(std::string(n.is_container ? "C:" : "P:") + n.name);
        if (n.is_container) {
            EXPECT_STREQ(n.username, "") << n.dn;
        }
    }
    EXPECT_EQ(got, GetParam().nodes);
    std::free(nodes);
}

// The source base holds only containers. A person is named by its display name, not its account
// name. The organization and domain entries count as containers, even though they also carry
// posixAccount. deepDn(6) still fits the DN field, while the eighth container of deepDn(7) is left
// out.
INSTANTIATE_TEST_SUITE_P(
    Table, BrowseChildren,
    ::testing::Values(
        BrowseCase{"SourceBase",
                   "",
                   {"C:Service", "C:Labs", "C:Groups", "C:Users", "C:people", "C:Bulk", "C:Odd", "C:Deep", "C:Nordic",
                    "C:Teams"}},
        BrowseCase{
            "GroupsByCn", "ou=Groups,dc=halvo,dc=test", {"C:Analysts", "C:LabAdmins", "C:Supervisor", "C:staff"}},
        BrowseCase{"PersonUnderPeople", "ou=people,dc=halvo,dc=test", {"P:张伟"}},
        BrowseCase{"PersonsAndSubcontainer", kChemistry, {"C:Spectroscopy", "P:John Smith", "P:Star * (Test) \\ User"}},
        // The contact beside alice and bob has no account name: no person.
        BrowseCase{"PersonNameFallsBackToCn", kUvVis, {"P:Alice Analyst", "P:Bob Plain"}},
        BrowseCase{"OrganizationAndDomain", "ou=Odd,dc=halvo,dc=test", {"C:Partner Org", "C:Lab Two"}},
        BrowseCase{"Leaf", "cn=Users,dc=halvo,dc=test", {"P:Eve Example"}},
        // The eighth container's DN is one byte over its field: left out, never cut.
        BrowseCase{"LongestDnThatFits", SlapdFixture::deepDn(6), {"C:方法开发与验证以及转移和再验证工作小组"}},
        BrowseCase{"DnOverTheFieldLeftOut", SlapdFixture::deepDn(7), {}}),
    [](const ::testing::TestParamInfo<BrowseCase> &info) { return std::string(info.param.label); });

TEST_F(DirTest, BrowseFillsPersonFieldsAndAnswersLimitsAndErrors) {
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_tree_node *nodes = nullptr;
    int count = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(auth_ldap_dir_browse_children(&s, kUvVis, &nodes, &count), 0);
    ASSERT_EQ(count, 2);
    // The order of the children is not fixed, so alice is picked by username.
    const orvik_auth_ldap_tree_node &alice = std::strcmp(nodes[0].username, "alice") == 0 ? nodes[0] : nodes[1];
    EXPECT_STREQ(alice.dn, SlapdFixture::personDn("alice").c_str());
    EXPECT_STREQ(alice.display_name, "Alice Analyst");
    EXPECT_STREQ(alice.mail, "alice@halvo.test");
    std::free(nodes);

    // More children than the server's size limit, read in pages: all of them.
    ASSERT_EQ(auth_ldap_dir_browse_children(&s, "ou=Bulk,dc=halvo,dc=test", &nodes, &count), 0);
    EXPECT_EQ(count, 150);
    std::free(nodes);

    // A parent that does not exist fails, with the output reset to nullptr and 0.
    EXPECT_EQ(auth_ldap_dir_browse_children(&s, "ou=Nowhere,dc=halvo,dc=test", &nodes, &count), -35);
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(count, 0);
    testing::internal::GetCapturedStderr();
    // With an empty base and an empty parent there is nothing to browse, so the call is refused,
    // as it is with a null output.
    s.base_dn[0] = '\0';
    EXPECT_EQ(auth_ldap_dir_browse_children(&s, "", &nodes, &count), -3);
    EXPECT_EQ(auth_ldap_dir_browse_children(&s, kUvVis, nullptr, &count), -3);
}

// The pool ----------------------------------------------------------------------------------------

TEST_F(DirTest, RepeatedRequestsReuseOneConnectionWhateverThePassword) {
    // Three reads with the same source: one new connection is cached in slot 0 and then reused
    // twice, even after the admin password changes, because the password is not part of the pool
    // key.
    orvik_auth_ldap_source s = source();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "alice"), 0);
    EXPECT_EQ(read_user(s, "bob"), 0);
    // The password is no part of the key: an idle connection is reused until it expires.
    std::snprintf(s.admin_password, sizeof s.admin_password, "changed");
    EXPECT_EQ(read_user(s, "dora"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "pool: NEW connection"), 1u) << err;
    EXPECT_EQ(count_of(err, "pool: CACHE new conn"), 1u) << err;
    EXPECT_EQ(count_of(err, "pool: REUSE slot 0"), 2u) << err;
    EXPECT_EQ(count_of(err, "REUSED conn"), 2u) << err;
}

// Whether the person filters may name the class computer is read from the server's subschema once,
// not before every request, and again after the pool is shut down.
TEST_F(DirTest, TheServersSchemaIsReadOnce) {
    // Counts the searches of cn=Subschema in slapd's operation log, which is the read of the
    // server's schema.
    const auto subschema_reads = [] {
        std::ifstream log(g_server->logFile());
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return count_of(text, "SRCH base=\"cn=Subschema\"");
    };
    const size_t before = subschema_reads();
    orvik_auth_ldap_source s = source();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "zhang.wei"), 0);
    EXPECT_EQ(read_user(s, "alice"), 0);
    orvik_auth_ldap_entry *entries = nullptr;
    int count = 0;
    EXPECT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, "zhang", 0, &entries, &count), 0);
    EXPECT_EQ(count, 1);
    std::free(entries);
    orvik_auth_ldap_tree_node *nodes = nullptr;
    EXPECT_EQ(auth_ldap_dir_browse_children(&s, "ou=people,dc=halvo,dc=test", &nodes, &count), 0);
    EXPECT_EQ(count, 1);
    std::free(nodes);
    // Four requests, including a search and a browse, added only one schema read.
    EXPECT_EQ(subschema_reads(), before + 1);
    // Shutting the pool down forgets what was learned, so the next read asks the server again.
    auth_ldap_dir_pool_shutdown();
    EXPECT_EQ(read_user(s, "zhang.wei"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(subschema_reads(), before + 2);
}

TEST_F(DirTest, IdleConnectionExpiresAfterFiveMinutes) {
    // The fake time starts at an arbitrary value in milliseconds; only the differences added below
    // matter.
    g_fake_now = 1700000000000;
    dir_pool_set_clock(fake_clock);
    orvik_auth_ldap_source s = source();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "alice"), 0);
    // Exactly 300000 ms, five minutes, of idle time still reuses the connection: it expires only
    // when idle time is greater than the limit.
    g_fake_now += 300000;
    EXPECT_EQ(read_user(s, "alice"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("REUSE slot 0 (ld="), std::string::npos) << err;
    EXPECT_NE(err.find("idle 300000ms"), std::string::npos) << err;

    // Idle time is measured from the last use, so one more millisecond than the limit expires slot
    // 0, and a new connection serves the read.
    g_fake_now += 300001;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "alice"), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pool: slot 0 EXPIRED (idle 300001ms > TTL)"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "pool: NEW connection"), 1u) << err;
    EXPECT_NE(err.find("NEW conn) key='alice'"), std::string::npos) << err;
}

class DroppedConnection : public DirTest, public ::testing::WithParamInterface<bool> {};

// The parameter picks ldaps (true) or plain ldap (false).
TEST_P(DroppedConnection, IsReplacedOnce) {
    orvik_auth_ldap_source s = source(GetParam() ? g_server->ldapsUri() : g_server->ldapUri());
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "alice"), 0);
    testing::internal::GetCapturedStderr();
    // The restart drops the pooled connection without the pool noticing.
    ASSERT_TRUE(g_server->restart()) << g_server->error();

    orvik_auth_ldap_entry *entries = nullptr;
    int count = 0;
    testing::internal::CaptureStderr();
    // The search meets the dead connection in slot 0, discards it, and still answers by running on
    // a new connection.
    EXPECT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, "alice", 0, &entries, &count), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 1);
    std::free(entries);
    EXPECT_EQ(count_of(err, "pool: DISCARD slot 0"), 1u) << err;
    EXPECT_EQ(count_of(err, "pool: NEW connection"), 1u) << err;
    // Only the replacement enters the pool; the discarded handle is gone for good.
    EXPECT_EQ(count_of(err, "pool: CACHE new conn"), 1u) << err;
    EXPECT_EQ(count_of(err, "pool: RELEASE"), 0u) << err;
    EXPECT_NE(err.find("NEW conn) keyword='alice'"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "bob"), 0);
    err = testing::internal::GetCapturedStderr();
    // The replacement sits in slot 0 and is reused by the next read.
    EXPECT_NE(err.find("REUSE slot 0"), std::string::npos) << err;

    // Writing to the dropped socket raised SIGPIPE (TLS writes on close); the thread's mask is as before.
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, DroppedConnection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Tls" : "Plain"; });

// Five sources differ only in bind DN, so each one is a separate pool key.
TEST_F(DirTest, FifthKeyIsClosedWhenAllSlotsAreTaken) {
    std::vector<orvik_auth_ldap_source> sources;
    sources.push_back(source());
    sources.push_back(source(g_server->ldapUri(), SlapdFixture::kRootDn, SlapdFixture::kRootPassword));
    for (const char *uid : {"alice", "bob", "dora"})
        sources.push_back(
            source(g_server->ldapUri(), SlapdFixture::personDn(uid).c_str(), SlapdFixture::kPersonPassword));
    testing::internal::CaptureStderr();
    // The first four are cached, one per slot; the fifth finds all four slots taken, so its
    // connection is closed after use.
    for (const auto &s : sources) EXPECT_EQ(read_user(s, "eve"), 0);
    // The first source again reuses slot 0, so the full pool did not push out an existing entry.
    EXPECT_EQ(read_user(sources[0], "eve"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "pool: CACHE new conn"), 4u) << err;
    EXPECT_EQ(count_of(err, "pool: FULL (all 4 slots busy)"), 1u) << err;
    EXPECT_EQ(count_of(err, "pool: REUSE slot 0"), 1u) << err;
}

// One case where the admin bind fails: the address, the admin DN and password, and the code both
// calls should answer.
struct AdminCase {
    const char *label;
    Uri uri;
    const char *dn;
    const char *password;
    int want;
};

class AdminBind : public DirTest, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminBind, FailureIsAnsweredAndNothingIsPooled) {
    const AdminCase &c = GetParam();
    // Closed and Empty give the closed address or ""; every other case uses the plain slapd
    // address.
    orvik_auth_ldap_source s = source(c.uri == Uri::Closed  ? closed_uri()
                                      : c.uri == Uri::Empty ? ""
                                                            : g_server->ldapUri(),
                                      c.dn, c.password);
    orvik_auth_ldap_tree_node *nodes = nullptr;
    int count = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(s, "alice"), c.want);
    // Browsing fails the same way as the person read, because both need the admin bind first.
    EXPECT_EQ(auth_ldap_dir_browse_children(&s, nullptr, &nodes, &count), c.want);
    std::string err = testing::internal::GetCapturedStderr();
    // No connection from a failed bind ever enters the pool.
    EXPECT_EQ(err.find("CACHE"), std::string::npos) << err;
    EXPECT_EQ(err.find(SlapdFixture::kReaderPassword), std::string::npos);
}

// An empty admin DN is refused with its own code before any bind. A wrong or empty password fails
// at bind, while a closed port and an empty address fail at connect.
INSTANTIATE_TEST_SUITE_P(Table, AdminBind,
                         ::testing::Values(AdminCase{"NoAdminDn", Uri::Plain, "", kPass, -32},
                                           AdminCase{"WrongPassword", Uri::Plain, kReader, "wrong", -34},
                                           AdminCase{"EmptyPassword", Uri::Plain, kReader, "", -34},
                                           AdminCase{"ClosedPort", Uri::Closed, kReader, kPass, -33},
                                           // Never the system's default server instead.
                                           AdminCase{"EmptyUri", Uri::Empty, kReader, kPass, -33}),
                         [](const ::testing::TestParamInfo<AdminCase> &info) { return std::string(info.param.label); });

}  // namespace
