// orvik_integrity_errstr: a text of its own for every result code, the fixed unknown text for any other value.
#include "orvik_integrity.h"

#include "errstr_cases.h"

#include <gtest/gtest.h>

namespace {

using halvo_testing::CodeText;

const CodeText kTexts[] = {
    {ORVIK_INTEGRITY_OK, "not an error"},
    {ORVIK_INTEGRITY_ERR_GENERAL, "general failure"},
    {ORVIK_INTEGRITY_ERR_INVALID_ARG, "invalid argument"},
    {ORVIK_INTEGRITY_ERR_NO_MEMORY, "out of memory"},
    {ORVIK_INTEGRITY_ERR_CRYPTO, "cryptographic operation failed"},
    {ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID, "hash or signature does not verify"},
    {ORVIK_INTEGRITY_ERR_DATABASE, "chain database failed"},
    {ORVIK_INTEGRITY_ERR_CHAIN_BROKEN, "chain broken"},
    {ORVIK_INTEGRITY_ERR_NOT_FOUND, "record not found"},
    {ORVIK_INTEGRITY_ERR_KEY_FILE, "key file unusable"},
    {ORVIK_INTEGRITY_ERR_DUPLICATE_ID, "record id already in the chain"},
    {ORVIK_INTEGRITY_ERR_KEY_MISMATCH, "key file is not the chain's key"},
    {ORVIK_INTEGRITY_ERR_CORRUPT, "chain database file damaged"},
    {ORVIK_INTEGRITY_ERR_CHAIN_MISSING, "chain database missing beside its marker"},
};

class IntegrityErrstr : public ::testing::TestWithParam<CodeText> {};

TEST_P(IntegrityErrstr, namesTheCode) { EXPECT_STREQ(orvik_integrity_errstr(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(EveryCode, IntegrityErrstr, ::testing::ValuesIn(kTexts));

TEST(IntegrityErrstrTexts, areDistinct) { halvo_testing::expectDistinctTexts(kTexts); }

TEST(IntegrityErrstrTexts, anyOtherValueIsUnknown) {
    halvo_testing::expectOthersUnknown(orvik_integrity_errstr, kTexts);
}

}  // namespace
