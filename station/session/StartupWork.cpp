// Start-up's stores and the checks of their files.
#include "StartupWork.h"

#include "AuthWorker.h"
#include "StationHistory.h"
#include "Verification.h"
#include "sqlite_check.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace sorvane {

namespace {

// SQLite's own check of the database at path on a read-only connection of its own: 0, kCorrupt
// for a damaged file, or the trail's database code when the check cannot run.
int checkFileAt(const QString &path, halvo_db::CheckDepth depth)
{
    sqlite3 *db = nullptr;
    int code = ORVIK_AUDIT_ERR_DATABASE;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        switch (halvo_db::check_file(db, depth)) {
        case halvo_db::FileCheck::Sound: code = 0; break;
        case halvo_db::FileCheck::Damaged: code = kCorrupt; break;
        case halvo_db::FileCheck::Failed: break;
        }
    }
    sqlite3_close(db);
    return code;
}

// The first of the stores' files that SQLite's own check finds damaged, or an empty text. A refusal
// that rests on what the stores hold reads them first: a damaged file counts nothing, and would
// otherwise be taken for a store lost or emptied.
QString damagedStoreFile(const StartupStores &stores)
{
    for (const QString &file :
         {stores.authDb, stores.auditDb, stores.auditChainDb, stores.measurementChainDb, stores.measurementDb}) {
        if (QFileInfo(file).isFile() && QFileInfo(file).size() > 0
            && checkFileAt(file, halvo_db::CheckDepth::Quick) == kCorrupt)
            return file;
    }
    return {};
}

// Whether an outcome is a library's word for a damaged file.
bool isDamaged(const Outcome &o)
{
    return (o.from == Library::Auth && o.code == ORVIK_AUTH_ERR_CORRUPT)
           || (o.from == Library::Audit && o.code == ORVIK_AUDIT_ERR_CORRUPT)
           || (o.from == Library::Integrity && o.code == ORVIK_INTEGRITY_ERR_CORRUPT);
}

} // namespace

InitResult StartupWork::init(const QString &dbPath)
{
    return openAuth(dbPath, StationRecords::None);
}

InitResult StartupWork::openAuth(const QString &dbPath, StationRecords recordsOfUse)
{
    core.trail().ownedFiles().addAuthDatabase(dbPath);
    authDbPath = dbPath;
    InitResult result;
    result.outcome = authOutcome(orvik_auth_init(dbPath.toUtf8().constData()));
    if (result.outcome.ok()) {
        // A count that fails is a failed start, not an empty user table.
        const int setup = orvik_auth_needs_setup();
        if (setup < 0)
            result.outcome = authOutcome(setup);
        else
            result.needsSetup = setup != 0;
    }
    if (result.needsSetup)
        result.recordsOfUse = recordsOfUse;
    return result;
}

Outcome StartupWork::checkStoreFiles(bool whole, StoreFile from, StoreFile to, VerifyDetail::Trail *trail,
                                     QString *damagedFile) const
{
    const halvo_db::CheckDepth depth = whole ? halvo_db::CheckDepth::Whole : halvo_db::CheckDepth::Quick;
    struct Checked
    {
        VerifyDetail::Trail trail;
        QString path;
        std::function<Outcome()> check;
    };
    const ChainWork &chain = core.chains();
    // In the order of StoreFile; only the stores open now (each path is set when it opened).
    const Checked files[] = {
        {VerifyDetail::Accounts, authDbPath, [whole] { return authOutcome(orvik_auth_check_file(whole)); }},
        {VerifyDetail::AuditTrail, core.trail().dbPath(),
         [whole] { return auditOutcome(orvik_audit_check_file(ORVIK_AUDIT_FILE_TRAIL, whole)); }},
        {VerifyDetail::AuditTrail, core.trail().chainPath(),
         [whole] { return auditOutcome(orvik_audit_check_file(ORVIK_AUDIT_FILE_CHAIN, whole)); }},
        {VerifyDetail::MeasurementData, chain.context() ? chain.dbPath() : QString(),
         [&chain, whole] { return integrityOutcome(orvik_integrity_check_file(chain.context(), whole)); }},
        {VerifyDetail::MeasurementData, chain.storePath(),
         [&chain, depth] { return auditOutcome(checkFileAt(chain.storePath(), depth)); }},
    };
    for (int i = from; i <= to; ++i) {
        const Checked &file = files[i];
        if (file.path.isEmpty())
            continue;
        const Outcome checked = file.check();
        // A library not open (a test that opened only some) has no file to check.
        if (checked.code == ORVIK_AUTH_ERR_NOT_INITIALIZED && checked.from != Library::Integrity)
            continue;
        if (!checked.ok()) {
            *trail = file.trail;
            if (!isDamaged(checked))
                return checked;
            // Damage is answered in the trail's one word for it, whichever library found it.
            *damagedFile = file.path;
            return auditOutcome(kCorrupt);
        }
    }
    return stationOutcome(0);
}

void StartupWork::checkStartupFiles(StartupStep *step, const StartupStores &stores) const
{
    StoreFile from = AccountsFile;
    StoreFile to = AccountsFile;
    QStringList files{stores.authDb};
    if (step->kind == StartupStep::AuditOpened) {
        from = TrailFile;
        to = TrailChainFile;
        files = QStringList{stores.auditDb, stores.auditChainDb};
    } else if (step->kind == StartupStep::ChainOpened) {
        from = to = MeasurementChainFile;
        files = QStringList{stores.measurementChainDb};
    }
    Outcome checked = stationOutcome(0);
    if (step->outcome.ok()) {
        VerifyDetail::Trail trail = VerifyDetail::NoTrail;
        checked = checkStoreFiles(false, from, to, &trail, &step->damagedFile);
    } else {
        // A store that did not open has no connection to check on: its files are read on one of
        // their own, so that a damaged one is called damaged and not merely unopenable.
        for (const QString &file : files) {
            if (QFileInfo::exists(file) && checkFileAt(file, halvo_db::CheckDepth::Quick) == kCorrupt) {
                step->damagedFile = file;
                checked = auditOutcome(kCorrupt);
                break;
            }
        }
    }
    if (checked.ok())
        return;
    step->outcome = checked;
    if (step->kind == StartupStep::AuthOpened)
        step->init.outcome = checked;
}

StartupStep StartupWork::matchStores(const StartupStores &stores, const StationSurvey &survey, bool accounts)
{
    StartupStep matched;
    matched.kind = StartupStep::StoresMatched;
    core.chains().keepIdentityAtAttach(stores.measurementDb, QString());
    QString chains;
    bool auditFailed = false;
    const int code = chainIdentity(core.chains().context(), &chains, &auditFailed);
    if (code != 0) {
        matched.outcome = auditFailed ? auditOutcome(code) : integrityOutcome(code);
        return matched;
    }
    char keptByAuth[80] = {};
    matched.outcome = authOutcome(orvik_auth_get_installation(keptByAuth, sizeof keptByAuth));
    if (!matched.outcome.ok())
        return matched;
    const QString auth = QString::fromUtf8(keptByAuth);
    // A measurement database that cannot be read is left to its own opening to report.
    const bool measurementRead = survey.measurementCode == 0;
    const bool used
        = accounts || survey.records != StationRecords::None || survey.measurementRows > 0 || !survey.markers.isEmpty();
    KeptIdentities kept;
    kept.auth = auth;
    kept.measurement = survey.measurementIdentity;
    matched.outcome = auditOutcome(trailIdentity(&kept.trail));
    if (!matched.outcome.ok())
        return matched;
    // Stores that hold nothing and no marker beside them are a new installation: they all take
    // the chains' identity, whatever an earlier start left in them.
    if (used) {
        matched.refusal = foreignStore(stores, chains, kept, accounts, survey);
        if (matched.refusal.refused())
            return matched;
    }
    if (kept.trail != chains)
        matched.outcome = auditOutcome(keepTrailIdentity(chains));
    if (matched.outcome.ok() && auth != chains)
        matched.outcome = authOutcome(orvik_auth_set_installation(chains.toLatin1().constData()));
    if (matched.outcome.ok() && measurementRead && !stores.measurementDb.isEmpty()
        && survey.measurementIdentity != chains)
        core.chains().keepIdentityAtAttach(stores.measurementDb, chains);
    // The verdict is the station's own.
    if (matched.outcome.ok())
        matched.outcome = stationOutcome(0);
    return matched;
}

void StartupWork::openStartupStores(const StartupStores &stores, const std::function<void(const StartupStep &)> &report)
{
    // Reports a step; true when it succeeded, so that the next one may follow.
    auto step = [&report](StartupStep::Kind kind, Outcome outcome, int count = 0) {
        StartupStep s;
        s.kind = kind;
        s.outcome = outcome;
        s.count = count;
        report(s);
        return outcome.ok();
    };
    // Read before anything is created: a station that was in use never becomes a new installation,
    // so an authentication database that is missing or empty beside its records is not made anew,
    // and no store is made anew beside the others' records or markers.
    const StationSurvey survey = surveyStation(stores);
    const StationRecords inUse = survey.records;
    // A refusal for what the stores hold is reported as the damage it rests on, where a file is damaged.
    const auto refuse = [&report, &stores](StartupStep lost) {
        lost.damagedFile = damagedStoreFile(stores);
        if (!lost.damagedFile.isEmpty()) {
            lost.init.outcome = auditOutcome(kCorrupt);
            lost.outcome = lost.init.outcome;
        }
        report(lost);
    };
    if (inUse != StationRecords::None && databaseAbsent(stores.authDb)) {
        StartupStep lost;
        lost.kind = StartupStep::AuthOpened;
        lost.init.needsSetup = true;
        lost.init.recordsOfUse = inUse;
        lost.outcome = lost.init.outcome;
        refuse(lost);
        return;
    }
    const StoreRefusal authMissing = missingAuthDatabase(stores, survey);
    if (authMissing.refused()) {
        StartupStep lost;
        lost.kind = StartupStep::AuthOpened;
        lost.init.refusal = authMissing;
        lost.outcome = lost.init.outcome;
        refuse(lost);
        return;
    }
    StartupStep auth;
    auth.init = openAuth(stores.authDb, inUse);
    auth.outcome = auth.init.outcome;
    checkStartupFiles(&auth, stores);
    const bool accounts = auth.outcome.ok() && !auth.init.needsSetup;
    if (auth.outcome.ok() && auth.init.recordsOfUse == StationRecords::None)
        auth.init.refusal = missingStore(stores, survey, accounts);
    // Before either chain's library opens it: it would take a chain stripped of its marker for an
    // earlier version's and accept its end.
    if (auth.outcome.ok() && auth.init.recordsOfUse == StationRecords::None && !auth.init.refusal.refused()) {
        char kept[80] = {};
        auth.outcome = authOutcome(orvik_auth_get_installation(kept, sizeof kept));
        auth.init.outcome = auth.outcome;
        if (auth.outcome.ok())
            auth.init.refusal = chainWithoutMarker(stores, survey, QString::fromUtf8(kept));
    }
    if (auth.outcome.ok() && (auth.init.recordsOfUse != StationRecords::None || auth.init.refusal.refused())) {
        refuse(auth);
        return;
    }
    report(auth);
    if (!auth.outcome.ok())
        return;
    // Each store is read through once it is open: a damaged file that opens would fail every
    // sign-in or write later, with nobody able to sign in and check it.
    StartupStep audit;
    audit.kind = StartupStep::AuditOpened;
    audit.outcome = auditOutcome(core.trail().openAudit(stores.auditDb, stores.auditChainDb, stores.auditChainKey));
    checkStartupFiles(&audit, stores);
    report(audit);
    if (!audit.outcome.ok())
        return;
    StartupStep chain;
    chain.kind = StartupStep::ChainOpened;
    chain.outcome
        = integrityOutcome(core.chains().openIntegrity(stores.measurementChainDb, stores.measurementChainKey));
    checkStartupFiles(&chain, stores);
    report(chain);
    if (!chain.outcome.ok())
        return;
    const StartupStep matched = matchStores(stores, survey, accounts);
    report(matched);
    if (!matched.outcome.ok() || matched.refusal.refused() || stores.declaration.isEmpty())
        return;
    if (stores.declarationOnlyWithoutCommands) {
        const AppCommandsAnswer commands = core.users().countAppCommands(stores.appName);
        if (!step(StartupStep::CommandsCounted, commands.outcome, commands.count) || commands.count > 0)
            return;
    }
    const AppPermImportAnswer imported = core.users().importStartupPermissions(stores.appName, stores.declaration);
    step(StartupStep::PermissionsImported, imported.outcome, imported.count);
}

} // namespace sorvane
