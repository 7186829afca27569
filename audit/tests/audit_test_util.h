// Helpers of the audit tests: a fresh directory per test and a plain SQLite connection that works
// behind the library's back.
#ifndef AUDIT_TEST_UTIL_H
#define AUDIT_TEST_UTIL_H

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

#endif  // AUDIT_TEST_UTIL_H
