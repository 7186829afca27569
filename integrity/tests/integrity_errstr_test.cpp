// orvik_integrity_errstr: a text of its own for every result code, the fixed unknown text for any other value.
#include "orvik_integrity.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

namespace {

struct CodeText {
    int code;
    const char *text;
};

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

// A failing case names its code and text instead of the record's bytes.
void PrintTo(const CodeText &c, std::ostream *os) { *os << c.code << " \"" << c.text << "\""; }

class IntegrityErrstr : public ::testing::TestWithParam<CodeText> {};

TEST_P(IntegrityErrstr, namesTheCode) { EXPECT_STREQ(orvik_integrity_errstr(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(EveryCode, IntegrityErrstr, ::testing::ValuesIn(kTexts));

// Each text tells its code apart from every other, so a log line names one failure.
TEST(IntegrityErrstrTexts, areDistinct) {
    std::set<std::string> seen;
    for (const CodeText &c : kTexts) EXPECT_TRUE(seen.insert(c.text).second) << c.text;
}

// A value that is no code of this library, positive ones and the extremes included, is never NULL.
TEST(IntegrityErrstrTexts, anyOtherValueIsUnknown) {
    for (int code : {1, 42, -1000, INT_MIN, INT_MAX})
        EXPECT_STREQ(orvik_integrity_errstr(code), "unknown error") << code;
    for (int code = -60; code <= 0; ++code) {
        bool declared = false;
        for (const CodeText &c : kTexts) declared = declared || c.code == code;
        if (!declared) {
            EXPECT_STREQ(orvik_integrity_errstr(code), "unknown error") << code;
        }
    }
}

}  // namespace
