// The station program: builds the running system on the main thread in its start-up order, runs the
// event loop and tears everything down in reverse when the function returns, from whichever step.
#include "AnswerWait.h"
#include "DefaultSource.h"
#include "ErrorText.h"
#include "KeyboardLightStyleFilter.h"
#include "Look.h"
#include "MainWindow.h"
#include "PermissionImport.h"
#include "SessionManager.h"
#include "SetupDialog.h"
#include "StartupLog.h"
#include "StationSettings.h"
#include "UserDataProtection.h"
#include "WindowProbe.h"

#include "AuditModel.h"
#include "MeasurementModel.h"
#include "MeasurementStore.h"
#include "TolvarEngine.h"

#include <KeyboardManager.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace {

const QString kAppName = QStringLiteral("halvo_station");

QString beside(const QString &name) { return QDir(QCoreApplication::applicationDirPath()).filePath(name); }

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

} // namespace

int main(int argc, char *argv[])
{
    using namespace sorvane;

    QApplication application(argc, argv);
    applyLook(&application);
    QCoreApplication::setApplicationName(kAppName);
    QCoreApplication::setOrganizationName(QStringLiteral("sorvane"));
    WindowProbe probe(&application);

    KeyboardLightStyleFilter keyboardStyle;
    application.installEventFilter(&keyboardStyle);

    glyphon::KeyboardManager keyboard;
    keyboard.setPackDirectory(beside(QStringLiteral("keyboard-packs")));
    if (!keyboard.install(&application)) {
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Virtual keyboard"),
                             QCoreApplication::translate("main", "The built-in virtual keyboard could not be initialized."));
    }
    QObject::connect(&keyboard, &glyphon::KeyboardManager::errorOccurred, [](const QString &message) {
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Keyboard"), message);
    });

    SessionManager session;
    TolvarEngine engine;
    MeasurementStore store;
    MeasurementModel measurements;
    AuditModel audit;

    const QString authDb = beside(QStringLiteral("halvo_auth.db"));
    InitResult init;
    waitForAnswer(
        &session, &SessionManager::initialized, [&](const InitResult &result) { init = result; },
        [&] { session.init(authDb); });
    if (init.code != 0) {
        QMessageBox::critical(nullptr, QCoreApplication::translate("main", "初始化失败"), authErrorText(init.code));
        return 1;
    }

    ensureDefaultSource(authDb, loadSettings());

    // The user's own key folder; the program's folder the session manager guards by itself.
    const std::string userKey = UserDataProtection::defaultKeyPath();
    if (!userKey.empty())
        session.keepExportsOutOf(QFileInfo(QFile::decodeName(QByteArray::fromStdString(userKey))).absolutePath());

    int auditCode = -1;
    waitForAnswer(
        &session, &SessionManager::auditInitialized, [&](int code) { auditCode = code; },
        [&] {
            session.initAudit(beside(QStringLiteral("halvo_audit.db")), beside(QStringLiteral("halvo_audit_chain.db")),
                              beside(QStringLiteral("halvo_audit_chain.key")));
        });
    if (auditCode != 0)
        startupLog("audit trail initialization failed: code=" + QByteArray::number(auditCode));

    // Every stored measurement is sealed into this chain; without it the station still measures.
    int chainCode = -1;
    waitForAnswer(
        &session, &SessionManager::integrityInitialized, [&](int code) { chainCode = code; },
        [&] {
            session.initIntegrity(beside(QStringLiteral("halvo_measurement_chain.db")),
                                  beside(QStringLiteral("halvo_measurement_chain.key")));
        });
    if (chainCode != 0)
        startupLog("measurement integrity chain initialization failed: code=" + QByteArray::number(chainCode));

    importPermissionsIfChanged(&session, QCoreApplication::applicationDirPath(), kAppName);

    const int storeCode = store.open(beside(QStringLiteral("halvo_measurement.db")));
    if (storeCode != 0) {
        QMessageBox::critical(nullptr, QCoreApplication::translate("main", "初始化失败"),
                              QCoreApplication::translate("main", "无法打开测量结果数据库（错误码 %1）").arg(storeCode));
        return 1;
    }

    MainWindow window(&session, &engine, &measurements, &store, &audit);
    window.show();

    if (init.needsSetup) {
        SetupDialog setup(&session, &window);
        if (setup.exec() != QDialog::Accepted)
            return 0;
    }

    window.startLoginFlow();
    return application.exec();
}
