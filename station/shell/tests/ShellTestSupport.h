// Helpers shared by the shell tests (beside those of the session bridge tests): a fresh station
// directory and user data directory per test with the real session manager on files there, counters a
// test sets by hand for the system monitor, and a card of a chosen natural size for the overlays.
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
    // Opens the authentication database; with admin, the first administrator too, and the audit
    // trail, without which nobody signs in.
    bool open(bool admin)
    {
        const auto init = ask(manager.get(), &SessionManager::initialized, [this] { manager->init(path("auth.db")); });
        if (init.isEmpty() || init.value(0).value<InitResult>().code != 0)
            return false;
        if (!admin)
            return true;
        const auto made = ask(manager.get(), &SessionManager::adminCreated,
                              [this] { manager->createInitialAdmin(kAdmin, kAdminPw); });
        return made.value(0).toInt() == 0 && openTrail();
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

// Readings the monitor takes from the test; each kind fails while its flag is off.
struct FakeCounters
{
    bool timesOk = true;
    ProcessorTimes times;
    bool memoryOk = true;
    MemoryFigures memory{16LL << 30, 8LL << 30, 50LL << 20};

    // Idle, busy and own time in the monitor's units; the kernel time includes the idle time.
    void set(std::uint64_t idle, std::uint64_t busy, std::uint64_t own)
    {
        times.idle = idle;
        times.kernel = idle + busy / 2;
        times.user = busy - busy / 2;
        times.processKernel = own / 3;
        times.processUser = own - own / 3;
    }

    // Moves the counters on by 10000 units of the machine's time with these shares, in percent.
    void advance(double system, double process)
    {
        times.idle += std::uint64_t(std::llround(100 * (100 - system)));
        times.kernel += 10000;
        times.processUser += std::uint64_t(std::llround(100 * process));
    }

    CounterReaders readers()
    {
        CounterReaders r;
        r.processorTimes = [](ProcessorTimes &out, void *c) {
            auto *self = static_cast<FakeCounters *>(c);
            if (self->timesOk)
                out = self->times;
            return self->timesOk;
        };
        r.memoryFigures = [](MemoryFigures &out, void *c) {
            auto *self = static_cast<FakeCounters *>(c);
            if (self->memoryOk)
                out = self->memory;
            return self->memoryOk;
        };
        r.context = this;
        return r;
    }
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
