// Helpers of the audit tests: a fresh directory per test and a plain SQLite connection that works
// behind the library's back.
#ifndef AUDIT_TEST_UTIL_H
#define AUDIT_TEST_UTIL_H

#include "orvik_audit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const char *name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs sql on its own connection to db_path; answers SQLite's error message, or "" on success.
std::string sql_exec(const std::string &db_path, const std::string &sql);

// The first column of every row of a query, as text ("NULL" for SQL NULL).
std::vector<std::string> sql_column(const std::string &db_path, const std::string &sql);

// A fresh directory per test with the paths of an audit database, its chain and the chain key;
// the library is cleaned up after each test.
class AuditFiles : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = dir_.file("audit.db");
        chain_ = dir_.file("chain.db");
        key_ = dir_.file("chain.key");
    }
    void TearDown() override { orvik_audit_cleanup(); }
    int init_library() { return orvik_audit_init(db_.c_str(), chain_.c_str(), key_.c_str()); }

    TempDir dir_;
    std::string db_, chain_, key_;
};

#endif  // AUDIT_TEST_UTIL_H
