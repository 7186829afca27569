#include "DefaultSource.h"

#include "SecretWipe.h"
#include "StartupLog.h"
#include "StoreAccess.h"

#include <install_settings.h>
#include <secret_box.h>

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <iterator>
#include <string>

namespace sorvane {

namespace {

constexpr char kInsert[] = "INSERT INTO ldap_sources (name, server_uri, base_dn, bind_dn_template, admin_bind_dn,"
                           " admin_password, use_tls, timeout_seconds, is_active, created_at, created_by)"
                           " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?9, ?7, 1, ?8, 'system'"
                           " WHERE NOT EXISTS (SELECT 1 FROM ldap_sources WHERE name = ?1 OR server_uri = ?2)";
// The password of the source that keeps the default one out, when there is one.
constexpr char kStoredPassword[] = "SELECT admin_password FROM ldap_sources WHERE name = ?1 OR server_uri = ?2";
constexpr int kTimeoutSeconds = 10;

struct Connection
{
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

QByteArray message(sqlite3 *db)
{
    return db != nullptr ? QByteArray(sqlite3_errmsg(db)) : QByteArray("out of memory");
}

// The administrator password as the authentication library stores it, under the key file named by
// the library's settings beside its database; empty when it cannot be protected.
std::string protectedPassword(const QByteArray &authDbPath, const QString &password)
{
    const std::string settingsPath = install_settings_path(authDbPath.toStdString());
    InstallSettings values;
    const int rc = install_settings_read(settingsPath, &values);
    if (rc != kInstallOk && rc != kInstallMissing) {
        startupLog("insert default LDAP source failed: " + QByteArray(kInstallSettingsFile) + " cannot be read");
        return {};
    }
    const std::string keyFile
        = install_settings_resolve(settingsPath, values.get(kInstallKeySecretKeyFile, kInstallDefaultKeyFile));
    QByteArray plain = password.toUtf8();
    std::string stored;
    const int protectedRc = secret_protect(keyFile.c_str(), plain.constData(), &stored);
    wipeSecret(plain);
    if (protectedRc != kSecretOk) {
        startupLog("insert default LDAP source failed: the password cannot be protected (code "
                   + QByteArray::number(protectedRc) + ")");
        return {};
    }
    return stored;
}

// Whether the source that keeps the default one out holds its password protected, so that the
// settings file need not keep it.
bool storedProtected(sqlite3 *db, const QByteArray &name, const QByteArray &uri)
{
    Statement statement;
    if (sqlite3_prepare_v2(db, kStoredPassword, -1, &statement.stmt, nullptr) != SQLITE_OK
        || sqlite3_bind_text(statement.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT) != SQLITE_OK
        || sqlite3_bind_text(statement.stmt, 2, uri.constData(), int(uri.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return false;
    bool found = false;
    while (sqlite3_step(statement.stmt) == SQLITE_ROW) {
        const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(statement.stmt, 0));
        found = found || (value != nullptr && secret_is_protected(value));
    }
    return found;
}

// Once the database holds the password protected, the settings file no longer keeps it in clear.
void forgetClearPassword(const StationSettings &settings)
{
    const QByteArray key(StationSettings::kKeyDefaultSourceAdminPassword);
    if (StationSettings::removeKey(settings.filePath(), StationSettings::kKeyDefaultSourceAdminPassword))
        startupLog(key + " removed from " + StationSettings::kFileName + ": the source holds it protected");
    else
        startupLog(key + " cannot be removed from " + QFile::encodeName(settings.filePath()));
}

} // namespace

DefaultSourceOutcome ensureDefaultSource(const QString &authDbPath, const StationSettings &settings)
{
    const char *const keys[]
        = {StationSettings::kKeyDefaultSourceName,    StationSettings::kKeyDefaultSourceUri,
           StationSettings::kKeyDefaultSourceBaseDn,  StationSettings::kKeyDefaultSourceBindTemplate,
           StationSettings::kKeyDefaultSourceAdminDn, StationSettings::kKeyDefaultSourceAdminPassword};
    QStringList missing;
    for (const char *key : keys) {
        if (settings.defaultSourceValue(key).isEmpty())
            missing << QLatin1String(key);
    }
    if (missing.size() == int(std::size(keys))) {
        startupLog("no default LDAP source configured");
        return DefaultSourceOutcome::NotConfigured;
    }
    // Without its password only once that password was stored: the source is there already.
    const bool passwordForgotten
        = missing == QStringList{QLatin1String(StationSettings::kKeyDefaultSourceAdminPassword)};
    if (!missing.isEmpty() && !passwordForgotten) {
        startupLog("default LDAP source not written: missing " + missing.join(QLatin1String(", ")).toUtf8());
        return DefaultSourceOutcome::Incomplete;
    }
    const QString bindTemplate = settings.defaultSourceValue(StationSettings::kKeyDefaultSourceBindTemplate);
    if (bindTemplate.count(QLatin1String("%s")) != 1) {
        startupLog("default LDAP source not written: " + QByteArray(StationSettings::kKeyDefaultSourceBindTemplate)
                   + " must hold exactly one %s");
        return DefaultSourceOutcome::Incomplete;
    }

    const QByteArray path = authDbPath.toUtf8();
    Connection connection;
    if (sqlite3_open_v2(path.constData(), &connection.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        startupLog("open " + path + " failed: " + message(connection.db));
        return DefaultSourceOutcome::Failed;
    }
    sqlite3_busy_timeout(connection.db, kStoreWaitMs);

    const QByteArray name = settings.defaultSourceValue(StationSettings::kKeyDefaultSourceName).toUtf8();
    const QByteArray uri = settings.defaultSourceValue(StationSettings::kKeyDefaultSourceUri).toUtf8();
    if (passwordForgotten) {
        if (storedProtected(connection.db, name, uri))
            return DefaultSourceOutcome::AlreadyThere;
        startupLog("default LDAP source not written: missing " + missing.join(QLatin1String(", ")).toUtf8());
        return DefaultSourceOutcome::Incomplete;
    }

    const std::string password
        = protectedPassword(path, settings.defaultSourceValue(StationSettings::kKeyDefaultSourceAdminPassword));
    if (password.empty())
        return DefaultSourceOutcome::Failed;

    const QByteArray texts[] = {name,
                                uri,
                                settings.defaultSourceValue(StationSettings::kKeyDefaultSourceBaseDn).toUtf8(),
                                bindTemplate.toUtf8(),
                                settings.defaultSourceValue(StationSettings::kKeyDefaultSourceAdminDn).toUtf8(),
                                QByteArray::fromStdString(password)};
    Statement statement;
    int rc = sqlite3_prepare_v2(connection.db, kInsert, -1, &statement.stmt, nullptr);
    for (int i = 0; rc == SQLITE_OK && i < int(std::size(texts)); ++i)
        rc = sqlite3_bind_text(statement.stmt, i + 1, texts[i].constData(), int(texts[i].size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(statement.stmt, 7, kTimeoutSeconds);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(statement.stmt, 9, settings.defaultSourceUseTls() ? 1 : 0);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(statement.stmt, 8, QDateTime::currentSecsSinceEpoch());
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement.stmt);
    if (rc != SQLITE_DONE) {
        startupLog("insert default LDAP source failed: " + message(connection.db));
        return DefaultSourceOutcome::Failed;
    }
    if (sqlite3_changes(connection.db) == 0) {
        if (storedProtected(connection.db, name, uri))
            forgetClearPassword(settings);
        return DefaultSourceOutcome::AlreadyThere;
    }
    startupLog("default LDAP source '" + name + "' inserted");
    forgetClearPassword(settings);
    return DefaultSourceOutcome::Inserted;
}

} // namespace sorvane
