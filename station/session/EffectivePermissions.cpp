// Owns its own short-lived read-only connection to the authentication database; writes nothing and
// never creates the file. Ids are only ever bound, never spliced into the SQL.
#include "EffectivePermissions.h"

#include "StoreAccess.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>

namespace sorvane {

namespace {

constexpr int kSetBytes = 64;
constexpr int kSetBits = kSetBytes * 8;

struct Db
{
    sqlite3 *handle = nullptr;
    ~Db() { sqlite3_close(handle); }
};

struct Stmt
{
    sqlite3_stmt *handle = nullptr;
    ~Stmt() { sqlite3_finalize(handle); }
};

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

bool bindText(sqlite3_stmt *stmt, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    return sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

} // namespace

EffectivePermissions EffectivePermissions::read(const QString &dbPath, const QString &userId)
{
    return readRoles(dbPath, &userId, {});
}

EffectivePermissions EffectivePermissions::readGranted(const QString &dbPath, const QStringList &roleIds,
                                                       const QString &grantName)
{
    EffectivePermissions out = readRoles(dbPath, nullptr, roleIds);
    out.grantName = grantName;
    return out;
}

// With userId, his own roles; without, the roles given.
EffectivePermissions EffectivePermissions::readRoles(const QString &dbPath, const QString *userId,
                                                     const QStringList &roleIds)
{
    EffectivePermissions out;
    out.roleIds = roleIds;
    Db db;
    const auto fail = [&] {
        out.ok = false;
        out.error = QString::fromUtf8(sqlite3_errmsg(db.handle));
        return out;
    };
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db.handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.openFailed = true;
        return fail();
    }
    sqlite3_busy_timeout(db.handle, kStoreWaitMs);

    if (userId) {
        Stmt stmt;
        if (sqlite3_prepare_v2(db.handle, "SELECT role_id FROM user_roles WHERE user_id = ?;", -1, &stmt.handle,
                               nullptr)
                != SQLITE_OK
            || !bindText(stmt.handle, *userId))
            return fail();
        int rc;
        while ((rc = sqlite3_step(stmt.handle)) == SQLITE_ROW)
            out.roleIds << columnText(stmt.handle, 0);
        if (rc != SQLITE_DONE)
            return fail();
    }
    if (out.roleIds.isEmpty()) {
        out.ok = true;
        return out;
    }

    std::array<uint8_t, kSetBytes> set{};
    {
        Stmt stmt;
        if (sqlite3_prepare_v2(db.handle, "SELECT role_name, permissions FROM roles WHERE role_id = ?;", -1,
                               &stmt.handle, nullptr)
            != SQLITE_OK)
            return fail();
        for (const QString &roleId : out.roleIds) {
            if (!bindText(stmt.handle, roleId))
                return fail();
            const int rc = sqlite3_step(stmt.handle);
            if (rc == SQLITE_ROW) {
                out.roleNames << columnText(stmt.handle, 0);
                // A set of any other length is not a permission set and grants nothing.
                if (sqlite3_column_type(stmt.handle, 1) == SQLITE_BLOB
                    && sqlite3_column_bytes(stmt.handle, 1) == kSetBytes) {
                    const auto *blob = static_cast<const uint8_t *>(sqlite3_column_blob(stmt.handle, 1));
                    for (int i = 0; i < kSetBytes; ++i)
                        set[size_t(i)] |= blob[i];
                }
            } else if (rc != SQLITE_DONE) {
                return fail();
            }
            sqlite3_reset(stmt.handle);
        }
    }
    {
        Stmt stmt;
        if (sqlite3_prepare_v2(db.handle,
                               "SELECT permission_id, app_name, cmd_id, cmd_name FROM app_permissions "
                               "WHERE is_active = 1 ORDER BY permission_id;",
                               -1, &stmt.handle, nullptr)
            != SQLITE_OK)
            return fail();
        int rc;
        while ((rc = sqlite3_step(stmt.handle)) == SQLITE_ROW) {
            CmdInfo cmd;
            cmd.permissionId = sqlite3_column_int(stmt.handle, 0);
            cmd.appName = columnText(stmt.handle, 1);
            cmd.cmdId = columnText(stmt.handle, 2);
            cmd.cmdName = columnText(stmt.handle, 3);
            out.active << cmd;
        }
        if (rc != SQLITE_DONE)
            return fail();
    }
    for (const CmdInfo &cmd : out.active) {
        const int n = cmd.permissionId;
        if (n >= 0 && n < kSetBits && (set[size_t(n / 8)] & (1u << (n % 8))))
            out.granted << cmd;
    }
    out.ok = true;
    return out;
}

} // namespace sorvane
