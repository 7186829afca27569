/*
 * Each test gets a private directory under /tmp, removed with its contents when the TempDir goes
 * away. Each SQL helper call opens its own SQLite connection, runs the statement and closes it
 * again, so tests can read or change the trail files without going through the library.
 */
#include "audit_test_util.h"

#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

TempDir::TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/audit-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string sql_exec(const std::string &db_path, const std::string &sql) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    // Waits up to five seconds on another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    char *err = nullptr;
    std::string msg;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) msg = err != nullptr ? err : "error";
    sqlite3_free(err);
    sqlite3_close(db);
    return msg;
}

std::vector<std::string> sql_column(const std::string &db_path, const std::string &sql) {
    std::vector<std::string> rows;
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, 0);
            rows.emplace_back(t != nullptr ? reinterpret_cast<const char *>(t) : "NULL");
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}
