// orvik_audit_errstr: a text of its own for every result code, the fixed unknown text for any other value.
#include "orvik_audit.h"

#include "errstr_cases.h"

#include <gtest/gtest.h>

namespace {

using halvo_testing::CodeText;

// One row per result code and the exact text orvik_audit_errstr must give for it; the
// parameterised test runs once per row, and both shared checks below are handed this same table.
const CodeText kTexts[] = {
    {ORVIK_AUDIT_OK, "not an error"},
    {ORVIK_AUDIT_ERR_GENERAL, "general failure"},
    {ORVIK_AUDIT_ERR_INVALID_ARG, "invalid argument"},
    {ORVIK_AUDIT_ERR_NO_MEMORY, "out of memory"},
    {ORVIK_AUDIT_ERR_NOT_INITIALIZED, "audit trail not initialized"},
    {ORVIK_AUDIT_ERR_NOT_FOUND, "not found"},
    {ORVIK_AUDIT_ERR_DATABASE, "audit database failed"},
    {ORVIK_AUDIT_ERR_INTEGRITY, "integrity chain failed"},
    {ORVIK_AUDIT_ERR_TAMPERED, "trail or chain does not verify"},
    {ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED, "electronic signature required"},
    {ORVIK_AUDIT_ERR_CORRUPT, "trail or chain file damaged"},
    {ORVIK_AUDIT_ERR_KEY_MISMATCH, "key file is not the chain's key"},
    {ORVIK_AUDIT_ERR_CHAIN_MISSING, "chain database missing beside its marker"},
};

// Each test instance receives one table row through GetParam().
class AuditErrstr : public ::testing::TestWithParam<CodeText> {};

// EXPECT_STREQ compares the characters rather than the pointers, so the function may return its
// text from any storage.
TEST_P(AuditErrstr, namesTheCode) { EXPECT_STREQ(orvik_audit_errstr(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(EveryCode, AuditErrstr, ::testing::ValuesIn(kTexts));

// Two codes that shared one text could not be told apart in a message, so every text in the table
// must differ from every other.
TEST(AuditErrstrTexts, areDistinct) { halvo_testing::expectDistinctTexts(kTexts); }

// The function and the table go to the shared helper, which checks values outside the table
// against the fixed unknown text.
TEST(AuditErrstrTexts, anyOtherValueIsUnknown) { halvo_testing::expectOthersUnknown(orvik_audit_errstr, kTexts); }

}  // namespace
