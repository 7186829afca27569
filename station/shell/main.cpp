// The station program: builds the running system on the main thread in its start-up order, runs the
// event loop and tears everything down in reverse when the function returns, from whichever step.
// The main window is built while the worker opens the databases and imports the permission
// declaration, so that the first window does not wait for both one after the other; the keyboard and
// the window's hidden parts follow once that window is on screen.
#include "AnswerWait.h"
#include "DefaultSource.h"
#include "DemoCredentials.h"
#include "ErrorText.h"
#include "FirstDialogDrawn.h"
#include "Look.h"
#include "MainWindow.h"
#include "PermissionImport.h"
#include "ProductName.h"
#include "QtTranslations.h"
#include "SessionManager.h"
#include "SetupDialog.h"
#include "StartupLog.h"
#include "StationLock.h"
#include "StationSettings.h"
#include "StoreAccess.h"
#include "StoreRefusalText.h"
#include "UserDataProtection.h"
#include "WindowProbe.h"

#include "AuditModel.h"
#include "MeasurementModel.h"
#include "MeasurementStore.h"
#include "TolvarEngine.h"

#include <KeyboardManager.h>
#include <orvik_audit.h>
#include <orvik_integrity.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <optional>

#include <sqlite3.h>

namespace {

QString beside(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Reads the station's settings for the default directory source; an unusable file leaves the
// defaults, which configure no source.
sorvane::StationSettings loadSettings()
{
    sorvane::StationSettings settings = sorvane::StationSettings::forProgram();
    if (settings.status() == sorvane::StationSettings::Unreadable)
        sorvane::startupLog("settings file " + settings.filePath().toLocal8Bit()
                            + " cannot be read; using the defaults");
    else if (settings.status() == sorvane::StationSettings::NotCreated)
        sorvane::startupLog("settings file " + settings.filePath().toLocal8Bit()
                            + " cannot be created; using the defaults");
    return settings;
}

// A start-up that cannot go on: one box, naming the file and why, and the program ends with 1.
int refuseStart(const QString &text)
{
    QMessageBox::critical(nullptr, QCoreApplication::translate("main", "初始化失败"), text);
    return 1;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A folder that another running station holds, or whose lock cannot be taken: one box, and the
// program ends with 1 having written nothing.
int refuseLock(const sorvane::StationLock &lock)
{
    const QString folder = shown(QCoreApplication::applicationDirPath());
    if (lock.status() == sorvane::StationLock::Taken)
        return refuseStart(QCoreApplication::translate("main", "工作站已在运行：%1").arg(folder));
    return refuseStart(QCoreApplication::translate("main", "无法锁定工作站文件夹：%1（系统错误 %2）")
                           .arg(shown(QDir(folder).filePath(QString::fromLatin1(sorvane::StationLock::kFileName))))
                           .arg(lock.error()));
}

// A store whose file SQLite's own check found damaged: one box naming the store, its file and the
// code. Work on it would fail at its first write, or measure beside a hole.
int refuseDamaged(const QString &store, const QString &file, const sorvane::Outcome &outcome)
{
    return refuseStart(
        QCoreApplication::translate("main", "%1的文件已损坏：%2（错误码 %3）\n\n%4")
            .arg(store, shown(file))
            .arg(outcome.code)
            .arg(QCoreApplication::translate("main", "工作站不会在已损坏的文件上启动，请从备份恢复该文件。")));
}

// The store a file of the station belongs to, as its boxes name it.
QString storeOf(const sorvane::StartupStores &stores, const QString &file)
{
    if (file == stores.auditDb || file == stores.auditChainDb)
        return QCoreApplication::translate("main", "审计追踪");
    if (file == stores.measurementChainDb)
        return QCoreApplication::translate("main", "测量数据完整性链");
    if (file == stores.measurementDb)
        return QCoreApplication::translate("main", "测量结果数据库");
    return QCoreApplication::translate("main", "认证数据库");
}

// The audit trail's file that its opening's code names: the key file that is not the chain's, the
// chain (with its key), or the trail's own.
QString auditFile(const sorvane::StartupStores &stores, int code)
{
    if (code == ORVIK_AUDIT_ERR_KEY_MISMATCH)
        return shown(stores.auditChainKey);
    if (code == ORVIK_AUDIT_ERR_INTEGRITY)
        return QCoreApplication::translate("main", "%1（密钥 %2）")
            .arg(shown(stores.auditChainDb), shown(stores.auditChainKey));
    if (code == ORVIK_AUDIT_ERR_CHAIN_MISSING)
        return shown(stores.auditChainDb);
    // The chain's end or a stored row that does not match it: either file may be the one changed.
    if (code == ORVIK_AUDIT_ERR_TAMPERED)
        return QCoreApplication::translate("main", "%1、%2").arg(shown(stores.auditDb), shown(stores.auditChainDb));
    return shown(stores.auditDb);
}

// The measurement chain's file that its opening's code names.
QString chainFile(const sorvane::StartupStores &stores, int code)
{
    return shown(code == ORVIK_INTEGRITY_ERR_KEY_FILE || code == ORVIK_INTEGRITY_ERR_KEY_MISMATCH
                     ? stores.measurementChainKey
                     : stores.measurementChainDb);
}

// A chain's opening refused, with what its code means for the station when it says more than the code.
QString chainRefusal(const char *text, const QString &file, const sorvane::Outcome &outcome)
{
    const QString why = sorvane::chainOpeningWhy(outcome.from, outcome.code);
    return QCoreApplication::translate("main", text).arg(file).arg(outcome.code).arg(sorvane::errorText(outcome))
           + (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace sorvane;

    QApplication application(argc, argv);
    // Before the first window: even a keyboard warning box shows Chinese buttons.
    installQtTranslations(&application);
    applyLook(&application);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QCoreApplication::setOrganizationName(QStringLiteral("sorvane"));
    WindowProbe probe(&application);

    // Before anything is read or written: a second station on the folder would measure with the
    // same sample ids and record the same files twice.
    const StationLock lock(
        QFile::encodeName(
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(StationLock::kFileName)))
            .toStdString());
    if (lock.status() != StationLock::Held)
        return refuseLock(lock);

    glyphon::KeyboardManager keyboard;
    // The look's sheet styles the panel and its menus light; a dark sheet of their own would win.
    keyboard.setOwnStyleSheet(false);
    keyboard.setPackDirectory(beside(QStringLiteral("keyboard-packs")));
    QObject::connect(&keyboard, &glyphon::KeyboardManager::errorOccurred, [](const QString &message) {
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Keyboard"), message);
    });

    SessionManager session;
    TolvarEngine engine;
    MeasurementStore store;
    MeasurementModel measurements;
    AuditModel audit;
    std::optional<MainWindow> window;
    // The keyboard's panel shows only after a press into a field, and the window's hidden parts when
    // they are asked for: both are built once the first window is on screen instead of before it.
    FirstDialogDrawn afterFirstWindow(&application, [&] {
        if (!keyboard.install(&application)) {
            QMessageBox::warning(
                nullptr, QCoreApplication::translate("main", "Virtual keyboard"),
                QCoreApplication::translate("main", "The built-in virtual keyboard could not be initialized."));
        }
        if (window)
            window->buildHiddenParts();
    });

    // The worker opens the stores one after another, and imports the permission declaration, while
    // the main window is built; each answer is looked at in this order, and nothing after a store
    // that failed is done.
    const QString authDb = beside(QStringLiteral("halvo_auth.db"));
    const QString storePath = beside(QStringLiteral("halvo_measurement.db"));
    StartupSteps steps;
    PermissionImport permissions(&steps, QCoreApplication::applicationDirPath(), QString::fromLatin1(kProgramName));
    StartupStores stores;
    stores.authDb = authDb;
    stores.auditDb = beside(QStringLiteral("halvo_audit.db"));
    stores.auditChainDb = beside(QStringLiteral("halvo_audit_chain.db"));
    stores.auditChainKey = beside(QStringLiteral("halvo_audit_chain.key"));
    stores.measurementChainDb = beside(QStringLiteral("halvo_measurement_chain.db"));
    stores.measurementChainKey = beside(QStringLiteral("halvo_measurement_chain.key"));
    stores.measurementDb = storePath;
    permissions.requestWith(stores);
    steps.open(&session, stores);
    // Shown only once every store is open.
    window.emplace(&session, &engine, &measurements, &store, &audit);

    const StartupStep authOpened = steps.wait(StartupStep::AuthOpened);
    const InitResult init = authOpened.init;
    // A damaged store first: what it holds cannot be counted, so no other reason can be told.
    if (!authOpened.damagedFile.isEmpty())
        return refuseDamaged(storeOf(stores, authOpened.damagedFile), authOpened.damagedFile, init.outcome);
    // A store missing beside records or markers of use: the station is not set up, or run, anew.
    if (init.refusal.refused())
        return refuseStart(storeRefusalText(init.refusal));
    if (!init.outcome.ok())
        return refuseStart(QCoreApplication::translate("main", "认证数据库无法打开或写入：%1（错误码 %2：%3）")
                               .arg(shown(authDb))
                               .arg(init.outcome.code)
                               .arg(errorText(init.outcome)));
    // A station that was in use is never set up anew: its accounts were lost, and whoever sets it
    // up would work on the records of others.
    if (init.recordsOfUse == StationRecords::AuditTrail)
        return refuseStart(QCoreApplication::translate("main", "认证数据库缺失或为空，但审计追踪已有记录：%1\n\n%2")
                               .arg(shown(authDb), QCoreApplication::translate(
                                                       "main", "工作站不会作为新安装启动，请从备份恢复认证数据库。")));
    if (init.recordsOfUse == StationRecords::MeasurementChain)
        return refuseStart(
            QCoreApplication::translate("main", "认证数据库缺失或为空，但测量数据完整性链已有记录：%1\n\n%2")
                .arg(shown(authDb),
                     QCoreApplication::translate("main", "工作站不会作为新安装启动，请从备份恢复认证数据库。")));

    // Work that leaves no record is not allowed here: without its trail the station does not start.
    const StartupStep auditStep = steps.wait(StartupStep::AuditOpened);
    const Outcome auditOpened = auditStep.outcome;
    if (!auditStep.damagedFile.isEmpty())
        return refuseDamaged(QCoreApplication::translate("main", "审计追踪"), auditStep.damagedFile, auditOpened);
    if (!auditOpened.ok())
        return refuseStart(
            chainRefusal("审计追踪无法打开或写入：%1（错误码 %2：%3），工作站不能在没有审计记录的情况下使用。",
                         auditFile(stores, auditOpened.code), auditOpened));

    // Every stored measurement is sealed into this chain first, so without it nothing could be stored.
    const StartupStep chainStep = steps.wait(StartupStep::ChainOpened);
    const Outcome chainOpened = chainStep.outcome;
    if (!chainStep.damagedFile.isEmpty())
        return refuseDamaged(QCoreApplication::translate("main", "测量数据完整性链"), chainStep.damagedFile,
                             chainOpened);
    if (!chainOpened.ok())
        return refuseStart(
            chainRefusal("测量数据完整性链无法打开或写入：%1（错误码 %2：%3），工作站不能在没有审计记录的情况下使用。",
                         chainFile(stores, chainOpened.code), chainOpened));

    // The four stores belong to one installation; one that is another's is not worked on, and
    // nothing, the directory source included, is written before that is known.
    const StartupStep matched = steps.wait(StartupStep::StoresMatched);
    if (!matched.outcome.ok())
        return refuseStart(QCoreApplication::translate("main", "无法读取或写入工作站的安装标识（错误码 %1：%2）")
                               .arg(matched.outcome.code)
                               .arg(errorText(matched.outcome)));
    if (matched.refusal.refused())
        return refuseStart(storeRefusalText(matched.refusal));

    const StationSettings settings = loadSettings();
    ensureDefaultSource(authDb, settings);
    // An administrator's password one click away is only for installations that ask for it.
    if (!settings.demoCredentialsEnabled() && QFile::exists(settings.demoCredentialsPath())) {
        if (DemoCredentials::discard(settings.demoCredentialsPath()))
            startupLog("demo credentials removed: demo_credentials is not on");
        else
            startupLog("demo credentials file " + settings.demoCredentialsPath().toLocal8Bit() + " cannot be removed");
    }

    // The user's own key folder; the program's folder the session manager guards by itself.
    const std::string userKey = UserDataProtection::defaultKeyPath();
    if (!userKey.empty())
        session.keepExportsOutOf(QFileInfo(QFile::decodeName(QByteArray::fromStdString(userKey))).absolutePath());

    permissions.finish();

    int storeCode = store.open(storePath);
    // A database that opens but cannot be written would take no result: refused like one that
    // cannot be opened. The worker is idle now, so nothing else holds the file.
    if (storeCode == SQLITE_CORRUPT || storeCode == SQLITE_NOTADB)
        return refuseDamaged(QCoreApplication::translate("main", "测量结果数据库"), storePath,
                             Outcome{Library::Audit, ORVIK_AUDIT_ERR_CORRUPT});
    if (storeCode == 0)
        storeCode = storeWriteCode(storePath);
    if (storeCode != 0)
        return refuseStart(QCoreApplication::translate("main", "无法打开或写入测量结果数据库：%1（错误码 %2：%3）")
                               .arg(shown(storePath))
                               .arg(storeCode)
                               .arg(QString::fromUtf8(sqlite3_errstr(storeCode))));
    // Results sealed before the last run ended, but not yet stored, are stored now from their records.
    const StoreAttachAnswer attached = awaitAnswer<StoreAttachAnswer>(
        [&](const QObject *asker, auto done) { session.attachMeasurementStore(asker, storePath, done); });
    // Without its identity the store would be taken for another installation's at the next start.
    if (attached.identityCode != 0)
        return refuseStart(QCoreApplication::translate("main", "无法写入测量结果数据库的安装标识：%1（错误码 %2：%3）")
                               .arg(shown(storePath))
                               .arg(attached.identityCode)
                               .arg(QString::fromUtf8(sqlite3_errstr(attached.identityCode))));
    if (attached.restored > 0)
        startupLog("restored " + QByteArray::number(attached.restored)
                   + " sealed measurements into the measurement database");
    if (!attached.damagedFile.isEmpty())
        return refuseDamaged(QCoreApplication::translate("main", "测量结果数据库"), attached.damagedFile,
                             attached.outcome);
    // A sealed result missing from its table would be a hole that every measurement after it sits
    // beside: nothing is measured until the store is whole.
    if (!attached.outcome.ok())
        return refuseStart(
            QCoreApplication::translate(
                "main", "已封存的测量结果无法恢复到测量结果数据库：%1（错误码 %2：%3），工作站不能启动。")
                .arg(shown(storePath))
                .arg(attached.outcome.code)
                .arg(errorText(attached.outcome)));

    window->setKeyboard(&keyboard);
    window->show();

    if (init.needsSetup) {
        SetupDialog setup(&session, &*window);
        if (setup.exec() != QDialog::Accepted)
            return 0;
    }

    window->startLoginFlow();
    return application.exec();
}
