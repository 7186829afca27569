// orvik_audit_errstr: a text of its own for every result code, the fixed unknown text for any other value.
#include "orvik_audit.h"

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

// A failing case names its code and text instead of the record's bytes.
void PrintTo(const CodeText &c, std::ostream *os) { *os << c.code << " \"" << c.text << "\""; }

class AuditErrstr : public ::testing::TestWithParam<CodeText> {};

TEST_P(AuditErrstr, namesTheCode) { EXPECT_STREQ(orvik_audit_errstr(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(EveryCode, AuditErrstr, ::testing::ValuesIn(kTexts));

// Each text tells its code apart from every other, so a log line names one failure.
TEST(AuditErrstrTexts, areDistinct) {
    std::set<std::string> seen;
    for (const CodeText &c : kTexts) EXPECT_TRUE(seen.insert(c.text).second) << c.text;
}

// A value that is no code of this library, positive ones and the extremes included, is never NULL.
TEST(AuditErrstrTexts, anyOtherValueIsUnknown) {
    for (int code : {1, 42, -1000, INT_MIN, INT_MAX}) EXPECT_STREQ(orvik_audit_errstr(code), "unknown error") << code;
    for (int code = -60; code <= 0; ++code) {
        bool declared = false;
        for (const CodeText &c : kTexts) declared = declared || c.code == code;
        if (!declared) {
            EXPECT_STREQ(orvik_audit_errstr(code), "unknown error") << code;
        }
    }
}

}  // namespace
