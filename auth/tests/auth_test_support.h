// Shared fixture of the library's tests: a fresh temporary directory per test with the
// authentication database opened inside it, closed and removed afterwards.
#ifndef AUTH_TEST_SUPPORT_H
#define AUTH_TEST_SUPPORT_H

#include "auth_db.h"
#include "orvik_auth.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace authtest {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
    char tmpl[] = "/tmp/orvik-auth-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return {};
    return fs::path(tmpl);
}

inline std::string read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs SQL on the library's connection; the test fails when it does not succeed.
inline void exec_sql(const std::string &sql) {
    char *err = nullptr;
    int rc = sqlite3_exec(auth_db_handle(), sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err != nullptr ? err : "");
    sqlite3_free(err);
}

// The first column of the first row as text, or "<none>".
inline std::string query_text(const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    std::string out = "<none>";
    if (sqlite3_prepare_v2(auth_db_handle(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(st, 0);
        out = t != nullptr ? reinterpret_cast<const char *>(t) : "<null>";
    }
    sqlite3_finalize(st);
    return out;
}

inline long long query_int(const std::string &sql) { return std::atoll(query_text(sql).c_str()); }

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        db_path_ = (dir_ / "auth.db").string();
        ASSERT_EQ(auth_db_open(db_path_.c_str()), ORVIK_AUTH_OK);
    }
    void TearDown() override {
        auth_db_close();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::string db_path_;
};

}  // namespace authtest

#endif
