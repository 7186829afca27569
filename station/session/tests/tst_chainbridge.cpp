// The measurement integrity chain through the session manager: opening it, a second opening, its
// writes, and chains cut or keyed by another, against the real libraries on fresh files.
#include "AuthWorker.h"
#include "BridgeFixture.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QTest>

using namespace sorvane;
using namespace sorvane::testing;

class TestChainBridge : public sorvane::testing::BridgeFixture
{
    Q_OBJECT

private Q_SLOTS:
    void chainCutAtItsEndIsRefused_data();
    void chainCutAtItsEndIsRefused();
    void foreignChainKeyIsRefusedAtOpen();
    void integrityNeedsAnOpenChain();
    void integrityWriteAnswers_data();
    void integrityWriteAnswers();
    void secondIntegrityOpen();
};

void TestChainBridge::chainCutAtItsEndIsRefused_data()
{
    // clang-format off
    QTest::addColumn<bool>("auditChain");
    QTest::newRow("measurement chain") << false;
    QTest::newRow("audit chain") << true;
    // clang-format on
}

// The newest records cut off with sqlite3 alone: rows and chain records deleted, the append-only
// triggers dropped and put back with their own text, the sequence counters wound back.
void TestChainBridge::chainCutAtItsEndIsRefused()
{
    QFETCH(bool, auditChain);
    setUpMeasurementChain();
    for (const char *id : {"m-1", "m-2", "m-3"})
        QCOMPARE(seal(id, "{}").outcome.code, 0);
    signOut();
    const QByteArray windBack = "UPDATE sqlite_sequence SET seq = (SELECT MAX(sequence) FROM integrity_records) "
                                "WHERE name = 'integrity_records';";
    if (!auditChain) {
        QVERIFY(runSql(path("m.db"), "DELETE FROM integrity_records WHERE sequence > 2;" + windBack));
        QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(ORVIK_INTEGRITY_ERR_CHAIN_BROKEN));
        return;
    }
    QByteArray triggers;
    // The full CREATE TRIGGER text of each append-only trigger is read back from sqlite_schema and
    // ended with ';', so the same triggers can be recreated verbatim once the rows are gone.
    for (const char *name : {"trg_events_no_delete", "trg_sig_no_delete"})
        triggers
            += firstValue(path("audit.db"), QByteArray("SELECT sql FROM sqlite_schema WHERE name = '") + name + "';")
               + ';';
    // Order matters: the triggers are dropped before the DELETEs, which they would otherwise
    // abort, and recreated after them. Every signature and every audit event past id 1 goes, and
    // the event counter returns to 1, so the trail looks as if it had only ever held one event.
    QVERIFY(runSql(path("audit.db"), "DROP TRIGGER trg_events_no_delete; DROP TRIGGER trg_sig_no_delete;"
                                     "DELETE FROM electronic_signatures; DELETE FROM audit_events WHERE id > 1;"
                                         + triggers
                                         + "UPDATE sqlite_sequence SET seq = 1 WHERE name = 'audit_events';"));
    // The chain is cut right after the record that seals EVT-1, the one event kept above, so trail
    // and chain still agree with each other and only their common end is missing.
    QVERIFY(runSql(path("chain.db"), "DELETE FROM integrity_records WHERE sequence > (SELECT sequence FROM "
                                     "integrity_records WHERE record_id = 'EVT-1');"
                                         + windBack));
    orvik_audit_cleanup(); // the worker is idle: the next start opens the trail anew
    // Even with trail and chain shortened together, the reopen still answers TAMPERED.
    QCOMPARE(openAudit("audit.db", "chain.db", "chain.key"), auditOutcome(ORVIK_AUDIT_ERR_TAMPERED));
}

void TestChainBridge::foreignChainKeyIsRefusedAtOpen()
{
    // Only the numeric code is compared here, so the lambda drops the rest of the outcome.
    auto open = [this](const char *db, const char *key) { return openChain(db, key).code; };
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(open("m.db", "m.key"), 0);
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    // Opening other.db makes a second chain with its own key, which supplies a key belonging to
    // another chain.
    QCOMPARE(open("other.db", "other.key"), 0);
    // m.db already holds m-1 sealed under m.key; pairing it with other.key is refused as a key
    // mismatch.
    QCOMPARE(open("m.db", "other.key"), ORVIK_INTEGRITY_ERR_KEY_MISMATCH);
    signOut();
    orvik_audit_cleanup(); // the worker is idle
    // The audit trail's chain checks its key the same way when the trail is opened anew.
    QCOMPARE(openAudit("audit.db", "chain.db", "other.key"), auditOutcome(ORVIK_AUDIT_ERR_KEY_MISMATCH));
}

void TestChainBridge::integrityNeedsAnOpenChain()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    auto write = [this] { return seal("m-1", "{\"a\":1}").outcome; };
    // Signed in but no chain opened yet: the write fails in the station layer with kFailed, not
    // with an integrity library code.
    QCOMPARE(write(), stationOutcome(kFailed));
    // A chain that cannot be created leaves nothing to write into.
    QVERIFY(!openChain("missing/m.db", "missing/m.key").ok());
    QCOMPARE(write(), stationOutcome(kFailed));
}

void TestChainBridge::integrityWriteAnswers_data()
{
    // clang-format off
    QTest::addColumn<QString>("recordId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("code");

    QTest::newRow("stored") << "m-2" << QByteArray("{\"a\":2}") << 0;
    // m-1 is sealed before every row runs, so writing it again is a duplicate.
    QTest::newRow("duplicate id") << "m-1" << QByteArray("{\"a\":2}") << ORVIK_INTEGRITY_ERR_DUPLICATE_ID;
    QTest::newRow("empty id") << "" << QByteArray("{}") << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    // An id of 64 characters is already refused.
    QTest::newRow("id too long") << QString(64, QLatin1Char('i')) << QByteArray("{}") << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    QTest::newRow("empty payload") << "m-3" << QByteArray() << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    // 65537 bytes, one byte over 65536, is refused.
    QTest::newRow("payload too long") << "m-4" << QByteArray(65537, 'p') << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    // clang-format on
}

void TestChainBridge::integrityWriteAnswers()
{
    QFETCH(QString, recordId);
    QFETCH(QByteArray, payload);
    QFETCH(int, code);

    // Each row starts from a fresh chain that already holds m-1, which the duplicate row relies
    // on.
    setUpMeasurementChain();
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    QCOMPARE(seal(recordId, payload).outcome, integrityOutcome(code));
}

void TestChainBridge::secondIntegrityOpen()
{
    auto open = [this](const char *db, const char *key) { return openChain(db, key).code; };
    auto write = [this](const char *id) { return seal(id, "{}").outcome.code; };
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(open("first.db", "first.key"), 0);
    QCOMPARE(write("r-1"), 0);
    // A failed second opening keeps the working chain.
    QVERIFY(open("missing/second.db", "missing/second.key") != 0);
    QCOMPARE(write("r-2"), 0);
    // A successful one takes over: the record goes into the new chain only.
    QCOMPARE(open("second.db", "second.key"), 0);
    QCOMPARE(write("r-3"), 0);

    // Opens a chain directly with the integrity library, outside the session manager, and reports
    // whether record id is in it. Once the open succeeds, the record is freed and the context
    // closed whether the read found the record or not.
    auto holds = [this](const char *db, const char *key, const char *id) {
        orvik_integrity_ctx *ctx = nullptr;
        if (orvik_integrity_open(path(db).toUtf8().constData(), path(key).toUtf8().constData(), &ctx) != 0)
            return false;
        // Zero-initialised so that record_free acts on a defined struct even when the read filled
        // nothing in.
        orvik_integrity_record rec{};
        const bool found = orvik_integrity_read(ctx, id, 0, &rec) == 0;
        orvik_integrity_record_free(&rec);
        orvik_integrity_close(ctx);
        return found;
    };
    // r-2, written after the failed reopen, landed in the first chain; r-3, written after the
    // successful one, is only in the second.
    QVERIFY(holds("first.db", "first.key", "r-2"));
    QVERIFY(!holds("first.db", "first.key", "r-3"));
    QVERIFY(holds("second.db", "second.key", "r-3"));
}

QTEST_GUILESS_MAIN(TestChainBridge)
#include "tst_chainbridge.moc"
