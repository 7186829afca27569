// The one comparison of directory names: pairs that a directory takes for one name and pairs it
// keeps apart, and the SQL collation that applies the same rule to stored rows.
#include "auth_name_fold.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

struct FoldCase {
    const char *label;
    const char *a;
    const char *b;
    bool same;
};

class NameFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(NameFold, ComparesAsTheDirectoryDoes) {
    const FoldCase &c = GetParam();
    EXPECT_EQ(auth_names_equal(c.a, c.b), c.same);
    EXPECT_EQ(auth_names_equal(c.b, c.a), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NameFold,
    ::testing::Values(
        FoldCase{"Ascii", "Alice", "aLICE", true}, FoldCase{"LatinSlashedO", "Øyvind", "øYVIND", true},
        FoldCase{"LatinAcute", "ÉMILE", "émile", true}, FoldCase{"Cyrillic", "ИВАН", "иван", true},
        FoldCase{"GreekFinalSigma", "ΣΊΣΥΦΟΣ", "σίσυφος", true}, FoldCase{"MicroSignIsMu", "µ", "Μ", true},
        FoldCase{"KelvinSignIsK", "\u212A", "k", true}, FoldCase{"FullwidthLatin", "ＡＢＣ", "ａｂｃ", true},
        FoldCase{"CapitalSharpS", "\u1E9E", "ß", true}, FoldCase{"SharpSIsNotSs", "straße", "STRASSE", false},
        FoldCase{"DottedCapitalIStaysApart", "\u0130", "i", false},
        FoldCase{"DotlessIStaysApart", "\u0131", "i", false}, FoldCase{"AccentMatters", "Emile", "Émile", false},
        FoldCase{"ChineseUnchanged", "化学部", "化学部", true},
        FoldCase{"InvalidBytesCompareAsBytes", "a\xff", "A\xff", true},
        FoldCase{"InvalidBytesDiffer", "a\xff", "a\xfe", false}, FoldCase{"LengthMatters", "alice", "alice ", false},
        FoldCase{"FullwidthIsPlain", "ｂｏｂ", "bob", true},
        FoldCase{"FullwidthCapitalsArePlain", "ＢＯＢ", "bob", true},
        FoldCase{"DecomposedIsComposed", "jose\u0301", "jos\u00e9", true},
        FoldCase{"DecomposedCapitalIsComposed", "JOSE\u0301", "jos\u00e9", true},
        FoldCase{"LigatureIsItsLetters", "\uFB01ona", "fiona", true},
        FoldCase{"InvalidBytesBesideFullwidth", "ｂ\xff", "B\xff", true}),
    [](const auto &info) { return std::string(info.param.label); });

// The process locale stays whatever the program set: the rule works in the "C" locale and leaves it.
TEST(NameFoldLocale, NeitherNeedsNorChangesTheProcessLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    EXPECT_TRUE(auth_names_equal("ØYVIND", "øyvind"));
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}

// A DN keeps its structure: a fullwidth comma inside a value is no separator, so a value can never
// pose as a container the entry is not in.
TEST(DnFold, KeepsFullwidthPunctuationApartFromSeparators) {
    EXPECT_NE(auth_name_fold(std::string("cn=x\uFF0Cou=Admins,dc=t")),
              auth_name_fold(std::string("cn=x,ou=admins,dc=t")));
    EXPECT_EQ(auth_name_fold(std::string("CN=X,OU=Admins")), auth_name_fold(std::string("cn=x,ou=admins")));
}

TEST(NameFoldCollation, PersonNamesCompareByTheirCompatibilityForm) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(auth_name_fold_register(db), 0);
    const std::string sql = std::string("SELECT 'ｂｏｂ' = 'BOB' COLLATE ") + kAuthPersonNameCollation +
                            ", 'ｂｏｂ' = 'BOB' COLLATE " + kAuthNameCollation + ";";
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    EXPECT_EQ(sqlite3_column_int(st, 1), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(NameFoldCollation, SqlComparesStoredNamesByTheSameRule) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(auth_name_fold_register(db), 0);
    const std::string sql = std::string("SELECT 'ØYVIND' = 'øyvind' COLLATE ") + kAuthNameCollation +
                            ", 'Émile' = 'Emile' COLLATE " + kAuthNameCollation + ";";
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    EXPECT_EQ(sqlite3_column_int(st, 1), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
