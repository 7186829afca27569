// Helpers shared by the shell tests (beside those of the session bridge tests): a fresh station
// directory and user data directory per test with the real session manager on files there, and a card
// of a chosen natural size for the overlays.
#ifndef SORVANE_SHELLTESTSUPPORT_H
#define SORVANE_SHELLTESTSUPPORT_H

#include "BridgeTestSupport.h"
#include "SessionManager.h"
#include "StationSettings.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include "SystemMonitor.h"

#include <QSize>
#include <QWidget>

#include <cmath>
#include <cstdint>

namespace sorvane::testing {

// The bytes of a file; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A station directory, a user data directory (XDG_DATA_HOME) and a session manager, fresh per test.
class Station
{
public:
    Station() : userData(std::make_unique<QTemporaryDir>())
    {
        qputenv("XDG_DATA_HOME", userData->path().toUtf8());
        manager = std::make_unique<SessionManager>();
    }
    ~Station()
    {
        // A sign-out a test posted last must run: queued requests die with the manager.
        settle(manager.get());
        manager.reset();
        // The trail too: a later test's init would otherwise keep writing into this one's files.
        orvik_audit_cleanup();
        orvik_auth_cleanup();
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // Opens the authentication database and the audit trail, without which nobody signs in and no
    // administrator is made; with admin, the first administrator too.
    bool open(bool admin)
    {
        const auto init = answerOf<InitResult>(
            [this](const QObject *asker, auto done) { manager->init(asker, path("auth.db"), done); });
        if (!init || !init->outcome.ok() || !openTrail())
            return false;
        return !admin || createFirstAdmin(manager.get()) == authOutcome(0);
    }
    // Opens the audit trail beside the database.
    bool openTrail()
    {
        return answerOf<Outcome>([this](const QObject *asker, auto done) {
                   manager->initAudit(asker, path("audit.db"), path("chain.db"), path("chain.key"), done);
               })
               == auditOutcome(0);
    }
    // Writes halvo_station.conf with these lines before the settings are loaded.
    void writeConf(const QByteArray &text) const
    {
        QFile f(path(QString::fromLatin1(StationSettings::kFileName)));
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }
    StationSettings settings() const { return StationSettings::load(dir.path()); }
    // Points the user data directory somewhere else: another user's key, as far as the tests go.
    void switchUser()
    {
        userData = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", userData->path().toUtf8());
    }

    QTemporaryDir dir;
    std::unique_ptr<QTemporaryDir> userData;
    std::unique_ptr<SessionManager> manager;
};

// A card of a given natural size, with no layout to hold it to a minimum.
class SizedCard : public QWidget
{
public:
    explicit SizedCard(QSize hint) : natural(hint) {}
    QSize sizeHint() const override { return natural; }

private:
    QSize natural;
};

} // namespace sorvane::testing

#endif // SORVANE_SHELLTESTSUPPORT_H
