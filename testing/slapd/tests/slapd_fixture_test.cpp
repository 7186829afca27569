// The fixture's server answers as the directory tests expect it to.
#include "SlapdFixture.h"

#include <gtest/gtest.h>
#include <ldap.h>

#include <cstring>
#include <string>

using halvo::testing::BindThenSilentListener;
using halvo::testing::SilentListener;
using halvo::testing::SlapdFixture;

namespace {

// Only creates a handle; libldap connects at the first operation, so a server that is down shows
// up as LDAP_SERVER_DOWN from the bind, not as a null handle here.
LDAP *connect(const std::string &uri, const std::string &ca = std::string())
{
    LDAP *ld = nullptr;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS)
        return nullptr;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (!ca.empty()) {
        int require = LDAP_OPT_X_TLS_DEMAND;
        // DEMAND fails the handshake unless the server certificate verifies against the given CA
        // file.
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
        int newctx = 0;
        // NEWCTX builds a new client TLS context from the options set above, so this handle uses
        // its own CA file; it has to come after them.
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newctx);
    }
    return ld;
}

int bind(LDAP *ld, const char *dn, const char *password)
{
    // A simple bind sends the password as it is; an empty DN and an empty password together make
    // an anonymous bind.
    berval cred{std::strlen(password), const_cast<char *>(password)};
    return ldap_sasl_bind_s(ld, dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

// Counts the entries received even when the search ends in an error such as sizeLimitExceeded, and
// returns the result code in *rc so a test can check both.
int count(LDAP *ld, const char *base, int scope, const char *filter, int *rc)
{
    LDAPMessage *res = nullptr;
    *rc = ldap_search_ext_s(ld, base, scope, filter, nullptr, 0, nullptr, nullptr, nullptr, 0, &res);
    int n = res ? ldap_count_entries(ld, res) : 0;
    ldap_msgfree(res);
    return n;
}

// One server serves every test in this suite: it starts before the first test and is deleted after
// the last. The restart test therefore affects the tests that run after it, which can still use
// the same URIs.
class SlapdFixtureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server_ = new SlapdFixture();
        ASSERT_TRUE(server_->start()) << server_->error();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static SlapdFixture *server_;
};
SlapdFixture *SlapdFixtureTest::server_ = nullptr;

TEST_F(SlapdFixtureTest, ReaderBindsAndSizeLimitApplies)
{
    LDAP *ld = connect(server_->ldapUri());
    ASSERT_NE(ld, nullptr);
    ASSERT_EQ(bind(ld, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword), LDAP_SUCCESS);
    int rc = 0;
    // The default sizeLimit is 100 and there are 150 bulk persons. The reader is not the root
    // account, so the server returns 100 entries and then reports that the limit was exceeded.
    EXPECT_EQ(count(ld, "ou=Bulk,dc=halvo,dc=test", LDAP_SCOPE_ONELEVEL, "(objectClass=inetOrgPerson)", &rc), 100);
    EXPECT_EQ(rc, LDAP_SIZELIMIT_EXCEEDED);
    EXPECT_EQ(count(ld, SlapdFixture::kSuffix, LDAP_SCOPE_SUBTREE, "(uid=jsmith)", &rc), 1);
    EXPECT_EQ(rc, LDAP_SUCCESS);
    // Stock schemas only: a class they do not define makes its term Undefined, and so its negation.
    EXPECT_EQ(count(ld, SlapdFixture::kSuffix, LDAP_SCOPE_SUBTREE, "(&(uid=zhang.wei)(!(objectClass=computer)))", &rc),
              0);
    EXPECT_EQ(rc, LDAP_SUCCESS);
    // In RFC 4515 filter syntax \2a is an escaped '*', so this matches the uid star*user itself
    // and does not act as a wildcard.
    EXPECT_EQ(count(ld, SlapdFixture::kSuffix, LDAP_SCOPE_SUBTREE, "(uid=star\\2auser)", &rc), 1);
    // Rebinding on the same handle with the wrong password gives invalidCredentials; the
    // connection itself stays open.
    EXPECT_EQ(bind(ld, SlapdFixture::kReaderDn, "wrong"), LDAP_INVALID_CREDENTIALS);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

TEST_F(SlapdFixtureTest, PersonsBindWithTheirPassword)
{
    for (const char *uid : {"alice", "bob", "dora", "jsmith", "star*user", "eve", "zhang.wei", "bulk0007"}) {
        // Each person gets a new connection, so one failed bind does not affect the next one.
        LDAP *ld = connect(server_->ldapUri());
        ASSERT_NE(ld, nullptr);
        EXPECT_EQ(bind(ld, SlapdFixture::personDn(uid).c_str(), SlapdFixture::kPersonPassword), LDAP_SUCCESS) << uid;
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
}

TEST_F(SlapdFixtureTest, TlsAcceptsOwnCaOnly)
{
    LDAP *good = connect(server_->ldapsUri(), server_->caFile());
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(bind(good, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword), LDAP_SUCCESS);
    ldap_unbind_ext_s(good, nullptr, nullptr);
    LDAP *bad = connect(server_->ldapsUri(), server_->untrustedCaFile());
    ASSERT_NE(bad, nullptr);
    // The untrusted CA signed nothing the server presents, so the handshake fails, and libldap
    // reports that as server down, not as a bind result.
    EXPECT_EQ(bind(bad, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword), LDAP_SERVER_DOWN);
    ldap_unbind_ext_s(bad, nullptr, nullptr);
}

TEST_F(SlapdFixtureTest, RestartKeepsTheUrisAndDropsHeldConnections)
{
    LDAP *ld = connect(server_->ldapUri());
    ASSERT_NE(ld, nullptr);
    ASSERT_EQ(bind(ld, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword), LDAP_SUCCESS);
    std::string uri = server_->ldapUri();
    ASSERT_TRUE(server_->restart()) << server_->error();
    EXPECT_EQ(server_->ldapUri(), uri);
    int rc = 0;
    // The server closed the held socket when it stopped, so the first operation on the old handle
    // finds the connection dead.
    count(ld, SlapdFixture::kSuffix, LDAP_SCOPE_BASE, "(objectClass=*)", &rc);
    EXPECT_EQ(rc, LDAP_SERVER_DOWN);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    LDAP *again = connect(uri);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bind(again, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword), LDAP_SUCCESS);
    ldap_unbind_ext_s(again, nullptr, nullptr);
}

TEST(SlapdFixtureOptions, AnonymousReadCanBeRefusedAndServerStopsByPid)
{
    SlapdFixture::Options options;
    options.anonymousRead = false;
    // No bulk persons, because no size limit is tested here and the seed stays small.
    options.bulkPersons = 0;
    SlapdFixture server(options);
    ASSERT_TRUE(server.start()) << server.error();
    LDAP *ld = connect(server.ldapUri());
    ASSERT_NE(ld, nullptr);
    // The anonymous bind itself is accepted; the refusal shows up only when reading the root DSE
    // with a base search on the empty DN.
    ASSERT_EQ(bind(ld, "", ""), LDAP_SUCCESS);
    int rc = 0;
    EXPECT_EQ(count(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", &rc), 0);
    // Only checks that the search did not succeed, without requiring one particular refusal code.
    EXPECT_NE(rc, LDAP_SUCCESS);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    int port = server.ldapPort();
    server.stop();
    EXPECT_FALSE(server.running());
    LDAP *gone = connect("ldap://127.0.0.1:" + std::to_string(port));
    ASSERT_NE(gone, nullptr);
    // Nothing listens on the old port after stop(), so the connection attempt fails.
    EXPECT_EQ(bind(gone, SlapdFixture::kReaderDn, SlapdFixture::kReaderPassword), LDAP_SERVER_DOWN);
    ldap_unbind_ext_s(gone, nullptr, nullptr);
}

// With memberOf on, a person's entry names the groupOfNames groups it is in, through nested ones and
// around a loop; a group of another kind, and what is reached through one, stays out of it.
TEST(SlapdFixtureOptions, MemberOfNamesNestedGroupsOfNamesOnly)
{
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    options.memberOf = true;
    SlapdFixture server(options);
    ASSERT_TRUE(server.start()) << server.error();
    LDAP *ld = connect(server.ldapUri());
    ASSERT_NE(ld, nullptr);
    // Any signed-in person can read memberOf here, because memberValuesHidden is false by default.
    ASSERT_EQ(bind(ld, SlapdFixture::personDn("eve").c_str(), SlapdFixture::kPersonPassword), LDAP_SUCCESS);
    auto member_of = [&](const std::string &dn) {
        const char *attrs[] = {"memberOf", nullptr};
        LDAPMessage *res = nullptr;
        EXPECT_EQ(ldap_search_ext_s(ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char **>(attrs), 0,
                                    nullptr, nullptr, nullptr, 0, &res),
                  LDAP_SUCCESS);
        int n = 0;
        if (LDAPMessage *entry = res != nullptr ? ldap_first_entry(ld, res) : nullptr) {
            berval **values = ldap_get_values_len(ld, entry, "memberOf");
            n = values != nullptr ? ldap_count_values_len(values) : 0;
            ldap_value_free_len(values);
        }
        ldap_msgfree(res);
        return n;
    };
    EXPECT_EQ(member_of(SlapdFixture::personDn("eve")), 2);    // LoopB and, through it, LoopA
    EXPECT_EQ(member_of(SlapdFixture::personDn("jsmith")), 0); // Chemists is a group of another kind
    EXPECT_EQ(member_of(SlapdFixture::personDn("alice")), 1);  // Analysts, not Chemists or LabAdmins
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

TEST(SilentListenerTest, AcceptsButNeverAnswers)
{
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    LDAP *ld = connect(silent.uri());
    ASSERT_NE(ld, nullptr);
    // The one-second limits keep the test short: NETWORK_TIMEOUT limits the connect, TIMEOUT
    // limits synchronous calls, and ldap_result is also given tv directly.
    timeval tv{1, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
    berval cred{1, const_cast<char *>("x")};
    int msgid = 0;
    // The bind is sent asynchronously so the test can wait on it with its own timeout; sending it
    // succeeds because the listener accepts the TCP connection into its backlog.
    ASSERT_EQ(ldap_sasl_bind(ld, "cn=x", LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, &msgid), LDAP_SUCCESS);
    LDAPMessage *res = nullptr;
    // ldap_result returns 0 when the timeout runs out before any message arrives.
    EXPECT_EQ(ldap_result(ld, msgid, LDAP_MSG_ALL, &tv, &res), 0); // timed out, no answer
    ldap_msgfree(res);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

TEST(BindThenSilentListenerTest, AnswersBindsButNoSearch)
{
    BindThenSilentListener server;
    ASSERT_GT(server.port(), 0);
    LDAP *ld = connect(server.uri());
    ASSERT_NE(ld, nullptr);
    timeval tv{1, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
    // BindThenSilentListener answers every bind with result code 0, so this bind succeeds.
    ASSERT_EQ(bind(ld, "cn=x", "x"), LDAP_SUCCESS);
    LDAPMessage *res = nullptr;
    // The search carries the one-second tv as its timeout and a size limit of 1; no answer ever
    // comes, so the call gives up with LDAP_TIMEOUT.
    EXPECT_EQ(ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr, nullptr, &tv, 1, &res),
              LDAP_TIMEOUT);
    ldap_msgfree(res);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

} // namespace
