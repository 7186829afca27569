/*
 * Inspects a station's stores and decides whether startup must refuse one. surveyStation runs
 * first. It gathers the records of use, the measurement database's row count and kept identity,
 * and the chain and import markers that exist on disk. missingAuthDatabase, missingStore,
 * chainWithoutMarker and foreignStore then read that survey. chainIdentity derives the
 * installation identity from the audit key and from the open chain's first record and key. The
 * keep functions write that identity into the trail and the measurement database, and foreignStore
 * compares the kept values against it.
 */
#include "Installation.h"

#include "StationHistory.h"
#include "StoreAccess.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <orvik_audit.h>
#include <orvik_integrity.h>
#include <sqlite3.h>

#include <cstdlib>

namespace sorvane {

namespace {

constexpr int kIdentityBytes = 8; // 16 hexadecimal digits per chain
// The trail event's target is this prefix followed by the identity; keepTrailIdentity writes it
// that way and trailIdentity strips it.
constexpr char kInstallationTarget[] = "installation:";

// Keeps the first 8 bytes of the SHA-256 as 16 lowercase hex digits; two of these joined by '-'
// make an identity of 33 characters.
QString shortDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(kIdentityBytes).toHex());
}

// Whether the table exists in the database that db holds open.
bool hasTable(sqlite3 *db, const char *name)
{
    sqlite3_stmt *stmt = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1;", -1, &stmt, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
        found = sqlite3_step(stmt) == SQLITE_ROW;
    }
    // Finalizing runs even when prepare failed, since sqlite3_finalize on a null statement does
    // nothing; a failed prepare counts as no table.
    sqlite3_finalize(stmt);
    return found;
}

// The measurement database's rows and kept identity, on a read-only connection of its own; a file
// that is missing holds neither. 0 or SQLite's code.
int readMeasurementDatabase(const QString &path, qlonglong *rows, QString *identity)
{
    *rows = 0;
    identity->clear();
    // An empty path is treated like a missing file: rows 0, empty identity, code 0.
    if (path.isEmpty() || databaseAbsent(path))
        return 0;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db, kStoreWaitMs);
    // single prepares one query and hands its first row to take. A prepare or step failure lands
    // in rc, so the following queries are skipped. A query with no row leaves the output at its
    // reset value.
    auto single = [db, &rc](const char *sql, auto take) {
        sqlite3_stmt *stmt = nullptr;
        rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            const int step = sqlite3_step(stmt);
            if (step == SQLITE_ROW)
                take(stmt);
            else if (step != SQLITE_DONE)
                rc = step;
        }
        sqlite3_finalize(stmt);
    };
    // A table that does not exist yet gives 0 rows or no identity rather than an error.
    if (rc == SQLITE_OK && hasTable(db, "measurements"))
        single("SELECT count(*) FROM measurements;", [rows](sqlite3_stmt *s) { *rows = sqlite3_column_int64(s, 0); });
    if (rc == SQLITE_OK && hasTable(db, "installation"))
        single("SELECT id FROM installation LIMIT 1;", [identity](sqlite3_stmt *s) {
            *identity = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        });
    // Closing runs even after a failed open, so a handle left by sqlite3_open_v2 is released too.
    sqlite3_close(db);
    return rc;
}

// The order in which a first start makes the stores and leaves its markers: a marker stands only
// once every store of its rank or a lower one has been made.
int rankOf(StoreRefusal::Store store)
{
    switch (store) {
    case StoreRefusal::AuthDatabase: return 0;
    case StoreRefusal::AuditTrail:
    case StoreRefusal::AuditChain: return 1;
    case StoreRefusal::MeasurementChain: return 2;
    case StoreRefusal::MeasurementDatabase:
    case StoreRefusal::None: break;
    }
    // MeasurementDatabase and None get 4, above every marker's rank, so no marker ever serves as
    // evidence for them.
    return 4;
}

int rankOf(StoreRefusal::Evidence marker)
{
    switch (marker) {
    case StoreRefusal::AuditMarker: return 1;
    case StoreRefusal::MeasurementMarker: return 2;
    case StoreRefusal::ImportMarker: return 3;
    default: break;
    }
    // Any evidence that is not a marker gets -1, below every store's rank.
    return -1;
}

// The evidence of use that speaks for store, records before markers; NoEvidence when none does.
void evidenceOf(const StationSurvey &survey, bool accounts, StoreRefusal *refusal)
{
    refusal->evidence = StoreRefusal::NoEvidence;
    refusal->evidenceFile.clear();
    // The first match wins, in this order: accounts, trail records, measurement chain records,
    // measurement rows, and only then markers. The record kinds count for any store; only markers
    // depend on the store.
    if (accounts)
        refusal->evidence = StoreRefusal::Accounts;
    else if (survey.records == StationRecords::AuditTrail)
        refusal->evidence = StoreRefusal::AuditRecords;
    else if (survey.records == StationRecords::MeasurementChain)
        refusal->evidence = StoreRefusal::MeasurementRecords;
    else if (survey.measurementRows > 0)
        refusal->evidence = StoreRefusal::MeasurementRows;
    else {
        // Markers are tried in the survey's order. For a missing MeasurementChain (rank 2), an
        // AuditMarker (1) is passed over and a MeasurementMarker (2) is taken.
        for (const StationSurvey::Marker &m : survey.markers) {
            if (rankOf(m.kind) >= rankOf(refusal->store)) {
                refusal->evidence = m.kind;
                refusal->evidenceFile = m.file;
                break;
            }
        }
    }
}

StoreRefusal refuse(StoreRefusal::Store store, StoreRefusal::Reason reason, const QString &file)
{
    StoreRefusal r;
    r.store = store;
    r.reason = reason;
    r.file = file;
    return r;
}

} // namespace

StationSurvey surveyStation(const StartupStores &stores)
{
    StationSurvey survey;
    survey.records = recordsOfUse(stores.auditDb, stores.auditChainDb, stores.measurementChainDb);
    survey.measurementCode
        = readMeasurementDatabase(stores.measurementDb, &survey.measurementRows, &survey.measurementIdentity);
    // Each chain leaves its marker at its first open; the import leaves its own once it has run.
    auto markerOf = [](const QString &chain) { return chain.isEmpty() ? chain : chain + QStringLiteral("-head"); };
    // An empty chain path yields an empty marker name, which the loop below drops; only marker
    // paths that are existing regular files are kept.
    const StationSurvey::Marker markers[] = {
        {StoreRefusal::AuditMarker, markerOf(stores.auditChainDb)},
        {StoreRefusal::MeasurementMarker, markerOf(stores.measurementChainDb)},
        {StoreRefusal::ImportMarker, stores.importMarker},
    };
    for (const StationSurvey::Marker &m : markers) {
        if (!m.file.isEmpty() && QFileInfo(m.file).isFile())
            survey.markers << m;
    }
    return survey;
}

StoreRefusal missingAuthDatabase(const StartupStores &stores, const StationSurvey &survey)
{
    // A present auth database is no refusal. An absent one is refused only when the survey shows
    // use, so a first start with nothing made yet passes.
    if (!databaseAbsent(stores.authDb))
        return {};
    StoreRefusal r = refuse(StoreRefusal::AuthDatabase, StoreRefusal::Missing, stores.authDb);
    // accounts is false here, so Accounts is never the evidence for a missing auth database.
    evidenceOf(survey, false, &r);
    if (r.evidence == StoreRefusal::NoEvidence)
        return {};
    return r;
}

StoreRefusal missingStore(const StartupStores &stores, const StationSurvey &survey, bool accounts)
{
    // Stores are checked in this order and the first absent one with evidence is returned. An
    // absent store without evidence lets the check go on to the next, and an empty path is
    // skipped.
    const struct
    {
        StoreRefusal::Store store;
        QString file;
    } files[] = {
        {StoreRefusal::AuditTrail, stores.auditDb},
        {StoreRefusal::AuditChain, stores.auditChainDb},
        {StoreRefusal::MeasurementChain, stores.measurementChainDb},
        {StoreRefusal::MeasurementDatabase, stores.measurementDb},
    };
    for (const auto &f : files) {
        if (!f.file.isEmpty() && databaseAbsent(f.file)) {
            StoreRefusal r = refuse(f.store, StoreRefusal::Missing, f.file);
            evidenceOf(survey, accounts, &r);
            if (r.evidence != StoreRefusal::NoEvidence)
                return r;
        }
    }
    return {};
}

StoreRefusal chainWithoutMarker(const StartupStores &stores, const StationSurvey &survey, const QString &authIdentity)
{
    // The trail's installation event counts too: the trail is read here without its library.
    int64_t identityEvents = 0;
    // When neither database keeps an identity, the check goes on only if the trail holds a system
    // installation event. Otherwise no identity was ever set up, and a chain without a marker is
    // accepted.
    if (authIdentity.isEmpty() && survey.measurementIdentity.isEmpty()) {
        orvik_audit_filter filter{};
        filter.username = "system";
        filter.action = kInstallationAction;
        filter.event_type = -1;
        filter.outcome = -1;
        // An empty or absent trail, or a failed count, is taken as zero events.
        if (stores.auditDb.isEmpty() || databaseAbsent(stores.auditDb)
            || orvik_audit_count_file(stores.auditDb.toUtf8().constData(), &filter, &identityEvents) != 0)
            identityEvents = 0;
        if (identityEvents == 0)
            return {};
    }
    const struct
    {
        StoreRefusal::Store store;
        QString file;
    } chains[] = {
        {StoreRefusal::AuditChain, stores.auditChainDb},
        {StoreRefusal::MeasurementChain, stores.measurementChainDb},
    };
    for (const auto &c : chains) {
        // A chain is skipped when its path is empty, when the file is absent, or when its -head
        // marker exists. Only an existing, unmarked chain holding records is refused, as
        // MarkerMissing.
        if (c.file.isEmpty() || databaseAbsent(c.file) || QFileInfo(c.file + QStringLiteral("-head")).isFile())
            continue;
        // A chain that cannot be counted is left to its library's opening to report.
        int64_t records = 0;
        if (orvik_integrity_count_file(c.file.toUtf8().constData(), &records) == 0 && records > 0)
            return refuse(c.store, StoreRefusal::MarkerMissing, c.file);
    }
    return {};
}

int chainIdentity(orvik_integrity_ctx *chain, QString *identity, bool *auditFailed)
{
    identity->clear();
    *auditFailed = true;
    uint8_t *auditKey = nullptr;
    size_t auditKeyLength = 0;
    int code = orvik_audit_export_pubkey(&auditKey, &auditKeyLength);
    // The key bytes are copied into the QByteArray before the buffer is freed, and the buffer is
    // freed before the code is checked, so failure does not leak it.
    const QByteArray auditPart(reinterpret_cast<const char *>(auditKey), qsizetype(auditKeyLength));
    orvik_audit_free_buffer(auditKey);
    if (code != 0)
        return code;
    *auditFailed = false;

    // The first record is written once, when the chain is made, and sealed under the chain's key:
    // a chain made anew, with or without a new key, has another.
    orvik_integrity_record first{};
    code = orvik_integrity_read(chain, nullptr, 1, &first);
    QByteArray measurementPart(reinterpret_cast<const char *>(first.hash), sizeof first.hash);
    orvik_integrity_record_free(&first);
    if (code != 0)
        return code;
    uint8_t *chainKey = nullptr;
    size_t chainKeyLength = 0;
    code = orvik_integrity_export_pubkey(chain, &chainKey, &chainKeyLength);
    // The measurement part is the first record's hash followed by the chain's public key bytes.
    measurementPart.append(reinterpret_cast<const char *>(chainKey), qsizetype(chainKeyLength));
    std::free(chainKey);
    if (code != 0)
        return code;
    *identity = shortDigest(auditPart) + QLatin1Char('-') + shortDigest(measurementPart);
    return 0;
}

StoreRefusal foreignStore(const StartupStores &stores, const QString &chains, const KeptIdentities &kept, bool accounts,
                          const StationSurvey &survey)
{
    // Each kept identity is compared with chains, the identity the open chains produce. The first
    // mismatch found, in the order below, decides the refusal.
    const QString &auth = kept.auth;
    const QString &measurement = kept.measurement;
    auto foreign = [](StoreRefusal::Store store, const QString &file, const QString &found, const QString &expected) {
        StoreRefusal r = refuse(store, StoreRefusal::Foreign, file);
        r.found = found;
        r.expected = expected;
        return r;
    };
    // Both databases agree, the chains do not: the chain whose part differs is the stranger.
    if (!auth.isEmpty() && auth == measurement && auth != chains) {
        // For auth "aaaa-bbbb" and chains "aaaa-cccc", the audit parts match, so the measurement
        // chain is reported.
        const QString auditPart = chains.section(QLatin1Char('-'), 0, 0);
        if (auth.section(QLatin1Char('-'), 0, 0) != auditPart)
            return foreign(StoreRefusal::AuditChain, stores.auditChainDb, chains, auth);
        return foreign(StoreRefusal::MeasurementChain, stores.measurementChainDb, chains, auth);
    }
    // found is the store's kept value and expected is the chains' identity, the reverse of the
    // branch above.
    if (!auth.isEmpty() && auth != chains)
        return foreign(StoreRefusal::AuthDatabase, stores.authDb, auth, chains);
    if (!measurement.isEmpty() && measurement != chains)
        return foreign(StoreRefusal::MeasurementDatabase, stores.measurementDb, measurement, chains);
    // The trail's own database, put in beside this installation's chain.
    if (!kept.trail.isEmpty() && kept.trail != chains)
        return foreign(StoreRefusal::AuditTrail, stores.auditDb, kept.trail, chains);
    // One database keeps the identity, the other none although it holds records: it comes from
    // an earlier copy or another station.
    if (auth.isEmpty() && !measurement.isEmpty() && accounts)
        return refuse(StoreRefusal::AuthDatabase, StoreRefusal::WithoutIdentity, stores.authDb);
    // A measurement database without identity counts only when it holds rows, the auth database
    // keeps an identity, and the database is configured.
    if (measurement.isEmpty() && !auth.isEmpty() && survey.measurementRows > 0 && !stores.measurementDb.isEmpty())
        return refuse(StoreRefusal::MeasurementDatabase, StoreRefusal::WithoutIdentity, stores.measurementDb);
    if (kept.trail.isEmpty() && !auth.isEmpty() && survey.records == StationRecords::AuditTrail)
        return refuse(StoreRefusal::AuditTrail, StoreRefusal::WithoutIdentity, stores.auditDb);
    return {};
}

int trailIdentity(QString *identity)
{
    identity->clear();
    orvik_audit_filter filter{};
    filter.username = "system";
    filter.action = kInstallationAction;
    filter.event_type = -1;
    filter.outcome = -1;
    filter.limit = 1;
    orvik_audit_event *rows = nullptr;
    int count = 0;
    const int code = orvik_audit_query(&filter, &rows, &count);
    if (code == 0 && rows && count > 0) {
        const QString target = QString::fromUtf8(rows[0].target);
        if (target.startsWith(QLatin1String(kInstallationTarget)))
            *identity = target.mid(int(sizeof kInstallationTarget) - 1);
        else
            *identity = target; // matches no identity
    }
    // The count is passed only when rows were returned, so no events are claimed for a null
    // pointer.
    orvik_audit_free_events(rows, rows ? count : 0);
    return code;
}

int keepTrailIdentity(const QString &identity)
{
    const QByteArray target = QByteArray(kInstallationTarget) + identity.toUtf8();
    orvik_audit_event_input event{};
    event.username = "system";
    event.event_type = int(AuditEventType::Admin);
    event.action = kInstallationAction;
    // target outlives the log call, so the pointer stays valid while the event is written.
    event.target = target.constData();
    event.reason = "工作站的存储属于此安装";
    event.outcome = int(AuditOutcome::Success);
    return orvik_audit_log(&event, nullptr);
}

int keepMeasurementIdentity(const QString &path, const QString &identity)
{
    sqlite3 *db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a missing file fails instead of being made empty.
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kStoreWaitMs);
        // BEGIN IMMEDIATE takes the write lock before the change, waiting up to kStoreWaitMs. The
        // DELETE leaves exactly one row after the insert.
        rc = sqlite3_exec(db,
                          "BEGIN IMMEDIATE;"
                          "CREATE TABLE IF NOT EXISTS installation (id TEXT NOT NULL);"
                          "DELETE FROM installation;",
                          nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "INSERT INTO installation (id) VALUES (?1);", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            const QByteArray text = identity.toUtf8();
            sqlite3_bind_text(stmt, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            // Any step result other than DONE is turned into the connection's error code.
            rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        sqlite3_finalize(stmt);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    // A transaction that did not commit leaves the file as it was.
    if (rc != SQLITE_OK && db && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

} // namespace sorvane
