// sqlite_check — SQLite's own check of a database file, read whole (every page of every table and
// index), run before anything verifies what the file holds: a damaged file must be called damaged,
// never intact or tampered with. Header only; prints nothing.
#ifndef HALVO_SQLITE_CHECK_H
#define HALVO_SQLITE_CHECK_H

#include <sqlite3.h>

#include <cstring>

namespace halvo_db {

enum class FileCheck {
    Sound,    // the check answered "ok"
    Damaged,  // the check found damage, or SQLite called the file corrupt or no database
    Failed,   // the check could not run (locked, out of memory, I/O)
};

// How much of the file is read: quick_check reads every page and checks each b-tree on its own;
// integrity_check also holds every index against its table, which is slower and finds an index
// page whose bytes were changed.
enum class CheckDepth { Quick, Whole };

inline FileCheck check_file(sqlite3 *db, CheckDepth depth) noexcept {
    auto damaged = [](int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; };
    sqlite3_stmt *st = nullptr;
    const char *sql = depth == CheckDepth::Whole ? "PRAGMA integrity_check;" : "PRAGMA quick_check;";
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return damaged(rc) ? FileCheck::Damaged : FileCheck::Failed;
    }
    // One row "ok" when sound; otherwise one row per problem found.
    FileCheck result = FileCheck::Sound;
    bool first = true;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(st, 0);
        if (!first || text == nullptr || std::strcmp(reinterpret_cast<const char *>(text), "ok") != 0)
            result = FileCheck::Damaged;
        first = false;
    }
    if (rc != SQLITE_DONE) result = damaged(rc) ? FileCheck::Damaged : FileCheck::Failed;
    sqlite3_finalize(st);
    return result;
}

inline FileCheck quick_check(sqlite3 *db) noexcept { return check_file(db, CheckDepth::Quick); }

inline FileCheck integrity_check(sqlite3 *db) noexcept { return check_file(db, CheckDepth::Whole); }

}  // namespace halvo_db

#endif
