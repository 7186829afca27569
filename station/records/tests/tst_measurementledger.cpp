// The stored measurements held against the chain that seals them: an intact store passes, every
// kind of change made behind the station's back is found at its record, and the rows of records
// sealed before a write was cut short are restored as their records hold them.
#include "IntegrityRecord.h"
#include "MeasurementLedger.h"
#include "MeasurementStore.h"

#include "MeasurementTestSupport.h"

#include <orvik_integrity.h>

#include <QTest>

using namespace sorvane;
using namespace sorvane::testing;

class TstMeasurementLedger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void intactStorePasses();
    void rowsOfEarlierRecordsStillPass();
    void tampering_data();
    void tampering();
    void interruptedWriteIsRestored();
    void rowsOnlyBeforeTheNewestAreMissing();
    void unreadablePendingRecordIsNotRestored();

private:
    // Seals and stores one result, as the measure page does; its record id.
    QString measure(const QString &sampleId, const QString &user = QStringLiteral("operator"), bool store = true);
    // Seals and stores one result as the station did before its rows held the sealed figures.
    QString measureAsEarlier(const QString &sampleId);
    void seal(const QString &recordId, const QByteArray &payload);
    MeasurementLedger::Finding verify();

    std::unique_ptr<QTemporaryDir> dir;
    QString storePath, chainPath;
    orvik_integrity_ctx *chain = nullptr;
    std::unique_ptr<MeasurementStore> writer;
};

void TstMeasurementLedger::init()
{
    dir = scratchDir();
    QVERIFY(dir->isValid());
    storePath = dir->filePath(QStringLiteral("m.db"));
    chainPath = dir->filePath(QStringLiteral("chain.db"));
    QCOMPARE(orvik_integrity_open(chainPath.toUtf8().constData(),
                                  dir->filePath(QStringLiteral("chain.key")).toUtf8().constData(), &chain),
             ORVIK_INTEGRITY_OK);
    writer = std::make_unique<MeasurementStore>();
    QCOMPARE(writer->open(storePath), 0);
}

void TstMeasurementLedger::cleanup()
{
    writer.reset();
    orvik_integrity_close(chain);
    chain = nullptr;
}

void TstMeasurementLedger::seal(const QString &recordId, const QByteArray &payload)
{
    const QByteArray id = recordId.toUtf8();
    orvik_integrity_record_input rec{id.constData(), reinterpret_cast<const uint8_t *>(payload.constData()),
                                     size_t(payload.size())};
    QCOMPARE(orvik_integrity_write(chain, &rec), ORVIK_INTEGRITY_OK);
}

QString TstMeasurementLedger::measure(const QString &sampleId, const QString &user, bool store)
{
    MeasurementResult r = sampleResult(sampleId, 1700000000);
    r.concentration = 180.30432;
    r.userName = user;
    r = sealedForm(r);
    const QString id = writer->drawRecordId();
    seal(id, integrityRecord(id, r));
    if (store)
        writer->insertAs(id, r);
    return id;
}

QString TstMeasurementLedger::measureAsEarlier(const QString &sampleId)
{
    MeasurementResult r = sampleResult(sampleId, 1700000000);
    r.concentration = 180.30432;
    r.a260 = 3.6060864;
    const QString id = writer->drawRecordId();
    seal(id, integrityRecord(id, r).replace("{\"v\":2,", "{"));
    writer->insertAs(id, r);
    return id;
}

MeasurementLedger::Finding TstMeasurementLedger::verify()
{
    MeasurementLedger ledger;
    if (ledger.open(storePath, chain) != 0) {
        MeasurementLedger::Finding unopened;
        unopened.code = -1;
        return unopened;
    }
    MeasurementLedger::Finding restored = ledger.restorePending();
    if (restored.code != 0)
        return restored;
    int64_t total = 0, bad = 0;
    const int chainCode = orvik_integrity_verify_chain(chain, &total, &bad);
    // Records cut off the chain's end: the stored rows without them name the samples, as the
    // station's verification does.
    if (chainCode == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN) {
        const MeasurementLedger::Finding compared = ledger.compare();
        if (compared.code != 0)
            return compared;
    }
    if (chainCode != 0) {
        MeasurementLedger::Finding f;
        f.code = chainCode;
        f.sequence = bad;
        return f;
    }
    return ledger.compare();
}

void TstMeasurementLedger::intactStorePasses()
{
    for (int i = 1; i <= 5; ++i)
        measure(QStringLiteral("S-%1").arg(i));
    const MeasurementLedger::Finding f = verify();
    QCOMPARE(f.code, 0);
    QCOMPARE(f.compared, 5LL);
}

// Rows stored before the rows held the sealed figures keep their unrounded figures; their records
// still vouch for them, beside the rows stored since.
void TstMeasurementLedger::rowsOfEarlierRecordsStillPass()
{
    const QString first = measureAsEarlier(QStringLiteral("S-1"));
    measureAsEarlier(QStringLiteral("S-2"));
    measure(QStringLiteral("S-3"));
    QCOMPARE(querySql(storePath, "SELECT a260 FROM measurements WHERE sample_id = 'S-1';").value(0).value(0),
             QVariant(3.6060864));
    MeasurementLedger::Finding f = verify();
    QCOMPARE(f.code, 0);
    QCOMPARE(f.compared, 3LL);
    // A change the four decimals show is found in such a row too.
    QVERIFY(execSql(storePath, "UPDATE measurements SET a260 = 3.6071 WHERE sample_id = 'S-1';"));
    f = verify();
    QCOMPARE(f.code, MeasurementLedger::kTampered);
    QCOMPARE(f.recordId, first);
}

void TstMeasurementLedger::tampering_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("storeSql");
    QTest::addColumn<QByteArray>("chainSql");
    QTest::addColumn<QString>("sampleId");
    QTest::addColumn<bool>("hasRecord"); // the finding names a chain record
    // S-1 .. S-7, measured by operator; S-2 and S-7 are the ones changed.
    QTest::newRow("edited figure") << QByteArray( "UPDATE measurements SET concentration = 999.99 WHERE sample_id = 'S-2';") << QByteArray() << "S-2" << true;
    QTest::newRow("figure moved by 0.00001") << QByteArray("UPDATE measurements SET a260 = a260 + 0.00001 WHERE sample_id = 'S-2';") << QByteArray() << "S-2" << true;
    QTest::newRow("edited user") << QByteArray("UPDATE measurements SET user_name = 'boss' WHERE sample_id = 'S-2';") << QByteArray() << "S-2" << true;
    QTest::newRow("edited time") << QByteArray( "UPDATE measurements SET timestamp = timestamp + 1 WHERE sample_id = 'S-2';") << QByteArray() << "S-2" << true;
    QTest::newRow("deleted row") << QByteArray("DELETE FROM measurements WHERE sample_id = 'S-2';") << QByteArray() << "S-2" << true;
    QTest::newRow("unsealed row") << QByteArray( "INSERT INTO measurements SELECT 'MEAS-0-000', 'S-9', sample_type, concentration, a260, a280, a230," " ratio260_280, ratio260_230, user_name, timestamp, created_at FROM measurements LIMIT 1;") << QByteArray() << "S-9" << false;
    QTest::newRow("chain tail cut") << QByteArray() << QByteArray( "DELETE FROM integrity_records WHERE sequence = (SELECT MAX(sequence) " "FROM integrity_records);") << "S-7" << false;
    // clang-format on
}

void TstMeasurementLedger::tampering()
{
    QFETCH(QByteArray, storeSql);
    QFETCH(QByteArray, chainSql);
    QFETCH(QString, sampleId);
    QFETCH(bool, hasRecord);
    QStringList ids;
    for (int i = 1; i <= 7; ++i)
        ids << measure(QStringLiteral("S-%1").arg(i));
    if (!storeSql.isEmpty())
        QVERIFY(execSql(storePath, storeSql.constData()));
    if (!chainSql.isEmpty())
        QVERIFY(execSql(chainPath, chainSql.constData()));
    const MeasurementLedger::Finding f = verify();
    QCOMPARE(f.code, MeasurementLedger::kTampered);
    QCOMPARE(f.sampleId, sampleId);
    QVERIFY(!f.recordId.isEmpty());
    QCOMPARE(f.sequence > 0, hasRecord);
    if (sampleId == QLatin1String("S-2"))
        QCOMPARE(f.recordId, ids.at(1));
    // Nothing is mended behind the finding: the next check finds the same.
    QCOMPARE(verify().recordId, f.recordId);
}

void TstMeasurementLedger::interruptedWriteIsRestored()
{
    measure(QStringLiteral("S-1"));
    // Sealed, and the station stopped before the row was stored.
    const QString cut = measure(QStringLiteral("S-2"), QStringLiteral("李四"), false);
    const QString cutToo = measure(QStringLiteral("S-3"), QStringLiteral("operator"), false);
    MeasurementLedger ledger;
    QCOMPARE(ledger.open(storePath, chain), 0);
    const MeasurementLedger::Finding restored = ledger.restorePending();
    QCOMPARE(restored.code, 0);
    QCOMPARE(restored.restored, 2LL);
    QCOMPARE(ledger.restorePending().restored, 0LL); // once only
    const QList<QVariantList> rows = querySql(
        storePath, "SELECT record_id, sample_id, concentration, user_name FROM measurements ORDER BY record_id;");
    QCOMPARE(rows.size(), 3);
    // The figures as the record holds them.
    QCOMPARE(rows.at(1), (QVariantList{cut, QStringLiteral("S-2"), 180.3043, QStringLiteral("李四")}));
    QCOMPARE(rows.at(2).at(0).toString(), cutToo);
    QCOMPARE(ledger.compare().code, 0);
    QCOMPARE(ledger.compare().compared, 3LL);
}

void TstMeasurementLedger::rowsOnlyBeforeTheNewestAreMissing()
{
    measure(QStringLiteral("S-1"));
    measure(QStringLiteral("S-2"), QStringLiteral("operator"), false); // its row never came
    measure(QStringLiteral("S-3"));
    // Only a record after the newest stored row is a write cut short; this one is a missing row.
    const MeasurementLedger::Finding f = verify();
    QCOMPARE(f.code, MeasurementLedger::kTampered);
    QCOMPARE(f.sampleId, QStringLiteral("S-2"));
    QVERIFY(f.sequence > 0);
    QCOMPARE(querySql(storePath, "SELECT COUNT(*) FROM measurements;").value(0).value(0).toLongLong(), 2LL);
}

void TstMeasurementLedger::unreadablePendingRecordIsNotRestored()
{
    measure(QStringLiteral("S-1"));
    seal(QStringLiteral("MEAS-9-001"), QByteArray(R"({"rid":"MEAS-9-001"})"));
    MeasurementLedger ledger;
    QCOMPARE(ledger.open(storePath, chain), 0);
    const MeasurementLedger::Finding f = ledger.restorePending();
    QCOMPARE(f.code, MeasurementLedger::kTampered);
    QCOMPARE(f.recordId, QStringLiteral("MEAS-9-001"));
    QCOMPARE(querySql(storePath, "SELECT COUNT(*) FROM measurements;").value(0).value(0).toLongLong(), 1LL);
}

QTEST_GUILESS_MAIN(TstMeasurementLedger)
#include "tst_measurementledger.moc"
