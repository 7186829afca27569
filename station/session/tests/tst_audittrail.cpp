// The audit trail and the measurement chain through the session manager, against the real
// libraries on files in a fresh temporary directory.
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace sorvane;

// The station keeps its measurement chain open until the process ends.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    // This string is LeakSanitizer's suppression list, one rule per line; allocations reached
    // through orvik_integrity_open are not reported.
    return "leak:orvik_integrity_open\n";
}

namespace {

// One stored row as the audit library reads it back, with the NULL columns told apart.
struct StoredEvent {
    QString username;
    QString action;
    QString target;
    // The flags keep the null columns apart, because fromUtf8 turns a null pointer and an empty
    // string into the same empty QString.
    bool oldNull = false;
    bool newNull = false;
    bool reasonNull = false;
    QString reason;
    int eventType = 0;
    int outcome = 0;
};

// The wait in milliseconds; an ask that times out answers an empty list, whose value(0) is an
// invalid QVariant.
constexpr int kWait = 10000;

} // namespace

class TestAuditTrail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void logWithoutActorIsRefused();
    void integrityNeedsAnOpenChain();
    void integrityWriteAnswers_data();
    void integrityWriteAnswers();
    void secondIntegrityOpen();

private:
    QString path(const char *name) const { return dir->filePath(QLatin1String(name)); }
    // Runs op and waits for the first emission of signal; its arguments, empty after a time-out.
    template <typename Signal>
    QVariantList ask(Signal signal, const std::function<void()> &op)
    {
        // The spy exists before op runs, so an answer emitted at once is not missed.
        QSignalSpy spy(manager.get(), signal);
        op();
        if (!spy.wait(kWait))
            return {};
        // Only the first emission's arguments are returned; any later ones go with the spy.
        return spy.takeFirst();
    }
    void openTrail();
    // Reads the trail directly; the worker is idle once the answer it waited for has arrived.
    QList<StoredEvent> stored() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SessionManager> manager;
};

void TestAuditTrail::init()
{
    // A fresh directory for every test function and data row, so no store carries over from one
    // test to the next.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
}

void TestAuditTrail::cleanup()
{
    // The manager is destroyed only after sign-out has answered, the library state is cleared
    // next, and the directory holding their files goes last.
    if (manager)
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    dir.reset();
}

void TestAuditTrail::openTrail()
{
    const QVariantList a = ask(&SessionManager::auditInitialized, [this] {
        manager->initAudit(path("audit.db"), path("chain.db"), path("chain.key"));
    });
    // The signal's first argument is the trail's code; the test expects 0.
    QCOMPARE(a.value(0), QVariant(0));
}

QList<StoredEvent> TestAuditTrail::stored() const
{
    QList<StoredEvent> out;
    orvik_audit_event *rows = nullptr;
    int count = 0;
    // A nonzero result from the query leaves the list empty.
    if (orvik_audit_query(nullptr, &rows, &count) != 0)
        return out;
    // The rows are walked from the last one back, so the list ends up in the order the comment
    // states.
    for (int i = count - 1; i >= 0; --i) { // oldest first
        const orvik_audit_event &r = rows[i];
        StoredEvent e;
        e.username = QString::fromUtf8(r.username);
        e.action = QString::fromUtf8(r.action);
        e.target = QString::fromUtf8(r.target);
        e.oldNull = r.old_value == nullptr;
        e.newNull = r.new_value == nullptr;
        e.reasonNull = r.reason == nullptr;
        e.reason = QString::fromUtf8(r.reason);
        e.eventType = r.event_type;
        e.outcome = r.outcome;
        out << e;
    }
    // Every string has been copied into a QString before the rows are freed.
    orvik_audit_free_events(rows, count);
    return out;
}

void TestAuditTrail::logWithoutActorIsRefused()
{
    openTrail();
    const QVariantList a = ask(&SessionManager::auditLogged, [this] {
        // No one is signed in, so the event has no actor; the expected answer is -3 with event id
        // 0.
        manager->logAuditEvent("LOCK", "session:x", QString(), QString(), QString(), 1, 0);
    });
    QCOMPARE(a, (QVariantList{-3, QVariant::fromValue<int64_t>(0)}));
    // Read straight from the library, this shows that the refused event left no row.
    QVERIFY(stored().isEmpty());
}

void TestAuditTrail::integrityNeedsAnOpenChain()
{
    auto write = [this] {
        return ask(&SessionManager::integrityWritten,
                   [this] { manager->writeIntegrityRecord("m-1", "{\"a\":1}"); })
            .value(0);
    };
    // Before any chain has been opened, a write answers -1.
    QCOMPARE(write(), QVariant(-1));
    // A chain that cannot be created leaves nothing to write into.
    const QVariantList a = ask(&SessionManager::integrityInitialized, [this] {
        // The folder "missing" is never created in the temporary directory, so the chain's files
        // cannot be made there.
        manager->initIntegrity(path("missing/m.db"), path("missing/m.key"));
    });
    QVERIFY(a.value(0).toInt() != 0);
    QCOMPARE(write(), QVariant(-1));
}

void TestAuditTrail::integrityWriteAnswers_data()
{
    QTest::addColumn<QString>("recordId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("code");

    QTest::newRow("stored") << "m-2" << QByteArray("{\"a\":2}") << 0;
    // Every row is written after m-1 is already in the chain, which makes this id a duplicate.
    QTest::newRow("duplicate id") << "m-1" << QByteArray("{\"a\":2}") << -33;
    QTest::newRow("empty id") << "" << QByteArray("{}") << -2;
    // The boundaries tested are an id of 64 characters and a payload of 65537 bytes.
    QTest::newRow("id too long") << QString(64, QLatin1Char('i')) << QByteArray("{}") << -2;
    QTest::newRow("empty payload") << "m-3" << QByteArray() << -2;
    QTest::newRow("payload too long") << "m-4" << QByteArray(65537, 'p') << -2;
}

void TestAuditTrail::integrityWriteAnswers()
{
    QFETCH(QString, recordId);
    QFETCH(QByteArray, payload);
    QFETCH(int, code);

    // init() gives each data row a new directory, so m.db is new and m-1 is its only record before
    // the tested write.
    QCOMPARE(ask(&SessionManager::integrityInitialized,
                 [this] { manager->initIntegrity(path("m.db"), path("m.key")); })
                 .value(0),
             QVariant(0));
    QCOMPARE(ask(&SessionManager::integrityWritten, [this] { manager->writeIntegrityRecord("m-1", "{}"); })
                 .value(0),
             QVariant(0));
    QCOMPARE(ask(&SessionManager::integrityWritten,
                 [&] { manager->writeIntegrityRecord(recordId, payload); })
                 .value(0),
             QVariant(code));
}

void TestAuditTrail::secondIntegrityOpen()
{
    auto open = [this](const char *db, const char *key) {
        return ask(&SessionManager::integrityInitialized,
                   [=] { manager->initIntegrity(path(db), path(key)); })
            .value(0)
            .toInt();
    };
    auto write = [this](const char *id) {
        return ask(&SessionManager::integrityWritten, [=] { manager->writeIntegrityRecord(id, "{}"); })
            .value(0)
            .toInt();
    };
    QCOMPARE(open("first.db", "first.key"), 0);
    QCOMPARE(write("r-1"), 0);
    // A failed second opening keeps the working chain.
    QVERIFY(open("missing/second.db", "missing/second.key") != 0);
    QCOMPARE(write("r-2"), 0);
    // A successful one takes over: the record goes into the new chain only.
    QCOMPARE(open("second.db", "second.key"), 0);
    QCOMPARE(write("r-3"), 0);

    auto holds = [this](const char *db, const char *key, const char *id) {
        // A handle of the test's own on the chain's files, opened once the manager has answered.
        orvik_integrity_ctx *ctx = nullptr;
        if (orvik_integrity_open(path(db).toUtf8().constData(), path(key).toUtf8().constData(), &ctx) != 0)
            return false;
        orvik_integrity_record rec{};
        // rec starts zeroed and is freed whether the read found the record or not.
        const bool found = orvik_integrity_read(ctx, id, 0, &rec) == 0;
        orvik_integrity_record_free(&rec);
        orvik_integrity_close(ctx);
        return found;
    };
    // r-2 was written after the failed reopen, so it is in the first chain; r-3 is only in the
    // second.
    QVERIFY(holds("first.db", "first.key", "r-2"));
    QVERIFY(!holds("first.db", "first.key", "r-3"));
    QVERIFY(holds("second.db", "second.key", "r-3"));
}

QTEST_GUILESS_MAIN(TestAuditTrail)
#include "tst_audittrail.moc"
