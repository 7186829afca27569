// The checks every library's errstr answers to: a text of its own for each code of the library's
// table, no two codes alike, and the fixed unknown text for any other value. Each library's test
// keeps its own table of codes and texts.
#ifndef HALVO_TESTING_ERRSTR_CASES_H
#define HALVO_TESTING_ERRSTR_CASES_H

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <ostream>
#include <set>
#include <string>

namespace halvo_testing {

struct CodeText
{
    int code;
    const char *text;
};

// A failing case names its code and text instead of the record's bytes.
inline void PrintTo(const CodeText &c, std::ostream *os)
{
    *os << c.code << " \"" << c.text << "\"";
}

// Each text tells its code apart from every other, so a log line names one failure.
template<std::size_t N>
void expectDistinctTexts(const CodeText (&texts)[N])
{
    std::set<std::string> seen;
    for (const CodeText &c : texts)
        EXPECT_TRUE(seen.insert(c.text).second) << c.text;
}

// A value that is no code of the table, positive ones and the extremes included, is never NULL.
template<std::size_t N>
void expectOthersUnknown(const char *(*errstr)(int), const CodeText (&texts)[N])
{
    for (int code : {1, 42, -1000, INT_MIN, INT_MAX})
        EXPECT_STREQ(errstr(code), "unknown error") << code;
    for (int code = -60; code <= 0; ++code) {
        bool declared = false;
        for (const CodeText &c : texts)
            declared = declared || c.code == code;
        if (!declared) {
            EXPECT_STREQ(errstr(code), "unknown error") << code;
        }
    }
}

} // namespace halvo_testing

#endif // HALVO_TESTING_ERRSTR_CASES_H
