// The one rule by which the libraries and the station cut a text to a field: never inside a
// character, and a text that is no UTF-8 at the cut is cut at the limit.
#include "utf8_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CutCase {
    const char *name;
    const char *text;
    size_t limit;
    size_t want;  // the length kept
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, KeepsWholeCharacters) {
    const CutCase &c = GetParam();
    const std::string text(c.text);
    EXPECT_EQ(halvo_text::utf8_cut_len(text.data(), text.size(), c.limit), c.want);
}

// "é" is C3 A9, "审" E5 AE A1, "😀" F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Cut,
    ::testing::Values(CutCase{"asciiFits", "abc", 3, 3}, CutCase{"asciiShorter", "abc", 8, 3},
                      CutCase{"asciiCut", "abcdef", 4, 4}, CutCase{"emptyText", "", 0, 0},
                      CutCase{"limitZero", "abc", 0, 0}, CutCase{"limitZeroBeforeCharacter", "审", 0, 0},
                      CutCase{"twoByteFits", "ab\xc3\xa9", 4, 4}, CutCase{"twoByteSplit", "ab\xc3\xa9", 3, 2},
                      CutCase{"threeByteFits", "a审", 4, 4}, CutCase{"threeByteAfterLead", "a审", 2, 1},
                      CutCase{"threeByteBeforeLast", "a审", 3, 1}, CutCase{"threeByteNoneFits", "审", 2, 0},
                      CutCase{"fourByteFits", "x😀", 5, 5}, CutCase{"fourByteAfterLead", "x😀", 2, 1},
                      CutCase{"fourByteBeforeLast", "x😀", 4, 1}, CutCase{"fourByteNoneFits", "😀x", 3, 0},
                      CutCase{"boundaryAfterCharacter", "审x", 3, 3},
                      CutCase{"boundaryBetweenCharacters", "审审", 3, 3},
                      // Not UTF-8: more continuation bytes at the cut than a character has are cut at the limit;
                      // up to three are taken as the tail of the byte before them; a lone lead byte is kept.
                      CutCase{"longContinuationRun", "\x80\x80\x80\x80\x80\x80", 4, 4},
                      CutCase{"longRunAfterAscii", "a\x80\x80\x80\x80\x80", 4, 4},
                      CutCase{"shortRunAfterAscii", "ab\x80\x80z", 3, 1}, CutCase{"loneLeadByte", "ab\xe5z", 3, 3}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
