// orvik_auth_errstr: a text of its own for every result code, the fixed unknown text for any other value.
#include "orvik_auth.h"

#include "errstr_cases.h"

#include <gtest/gtest.h>

namespace {

using halvo_testing::CodeText;

// Each row pairs a result code with its exact text, and the same table drives all three tests:
// per-row text, texts that differ from one another, and the unknown text for values not in the
// table. A new code therefore needs a row here.
const CodeText kTexts[] = {
    {ORVIK_AUTH_OK, "not an error"},
    {ORVIK_AUTH_ERR_GENERAL, "general failure"},
    {ORVIK_AUTH_ERR_NOT_SUPPORTED, "operation not offered by the provider"},
    {ORVIK_AUTH_ERR_INVALID_ARG, "invalid argument"},
    {ORVIK_AUTH_ERR_NO_MEMORY, "out of memory"},
    {ORVIK_AUTH_ERR_NOT_INITIALIZED, "library, database or provider not available"},
    {ORVIK_AUTH_ERR_EXISTS, "already exists"},
    {ORVIK_AUTH_ERR_NOT_FOUND, "not found"},
    {ORVIK_AUTH_ERR_BAD_CREDENTIALS, "wrong user name or password"},
    {ORVIK_AUTH_ERR_LOCKED, "account locked"},
    {ORVIK_AUTH_ERR_SESSION_INVALID, "session no longer valid"},
    {ORVIK_AUTH_ERR_PERMISSION_DENIED, "permission denied"},
    {ORVIK_AUTH_ERR_DATABASE, "database operation failed"},
    {ORVIK_AUTH_ERR_CRYPTO, "cryptographic operation failed"},
    {ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED, "initial password expired or already used"},
    {ORVIK_AUTH_ERR_CORRUPT, "database file damaged"},
    {ORVIK_AUTH_ERR_RECOVERY_EXPIRED, "recovery request expired or cancelled"},
    {ORVIK_AUTH_ERR_RECOVERY_USED, "recovery request already used"},
    {ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS, "recovery request blocked"},
    {ORVIK_AUTH_ERR_RECOVERY_CODE, "wrong recovery code"},
    {ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED, "directory sign-in not configured"},
    {ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND, "directory source not found"},
    {ORVIK_AUTH_ERR_LDAP_NO_ADMIN_DN, "directory source has no administrator DN"},
    {ORVIK_AUTH_ERR_LDAP_CONNECT, "directory connection failed"},
    {ORVIK_AUTH_ERR_LDAP_BIND, "directory bind failed"},
    {ORVIK_AUTH_ERR_LDAP_SEARCH, "directory search failed"},
    {ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT, "directory size limit cut the listing"},
    {ORVIK_AUTH_ERR_LDAP_TLS, "directory StartTLS failed"},
};

// A parameterised fixture, so GoogleTest creates one test instance for each row of kTexts.
class AuthErrstr : public ::testing::TestWithParam<CodeText> {};

// EXPECT_STREQ compares the characters, so a different pointer to equal text still passes.
TEST_P(AuthErrstr, namesTheCode) { EXPECT_STREQ(orvik_auth_errstr(GetParam().code), GetParam().text); }

// ValuesIn takes the rows from the array, so the number of instances follows the table's length.
INSTANTIATE_TEST_SUITE_P(EveryCode, AuthErrstr, ::testing::ValuesIn(kTexts));

TEST(AuthErrstrTexts, areDistinct) { halvo_testing::expectDistinctTexts(kTexts); }

TEST(AuthErrstrTexts, anyOtherValueIsUnknown) { halvo_testing::expectOthersUnknown(orvik_auth_errstr, kTexts); }

}  // namespace
