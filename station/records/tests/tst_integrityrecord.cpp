// The bytes of the measurement record that the integrity chain seals: fixed key order, fixed number
// formats, and ids written as proper JSON strings whatever they hold; and which stored rows a record
// vouches for, in either of its forms.
#include "IntegrityRecord.h"
#include "MeasurementTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

#include <limits>

using namespace sorvane;

namespace {

// Measured by the user that sampleResult sets.
MeasurementResult known()
{
    // Built on the row sampleResult makes for "S-1" at time 1700000000; every figure set here has
    // four decimals or fewer, so the expected bytes show each one padded to exactly four, e.g. 0.7
    // as "0.7000" and 0.0 as "0.0000".
    MeasurementResult r = testing::sampleResult(QStringLiteral("S-1"), 1700000000);
    r.concentration = 65.33;
    r.a260 = 1.3066;
    r.a280 = 0.7;
    r.a230 = 0.0;
    r.ratio260_280 = 1.8666;
    r.ratio260_230 = 0.0;
    return r;
}

// The record as the station wrote it before its rows held the sealed figures: without the form key.
QByteArray earlierRecord(const QString &recordId, const MeasurementResult &result)
{
    // The earlier form is made from today's bytes, so every other key and number format stays
    // exactly as integrityRecord writes it; only the leading form key differs.
    QByteArray bytes = integrityRecord(recordId, result);
    // The opening "{" and form key are replaced by a bare "{", leaving the record id as the first
    // key.
    return bytes.replace("{\"v\":2,", "{");
}

// A result as the instrument reads it, every figure beyond four decimals.
MeasurementResult unrounded()
{
    // Every figure here has more than four decimals, the ratios too, because they are divided from
    // the unrounded absorbances; a260 1.30665742, for instance, is written as 1.3067.
    MeasurementResult r = known();
    r.concentration = 65.332871;
    r.a260 = 1.30665742;
    r.a280 = 0.70002619;
    r.a230 = 0.45731077;
    r.ratio260_280 = r.a260 / r.a280;
    r.ratio260_230 = r.a260 / r.a230;
    return r;
}

} // namespace

// Each slot named with "_data" fills a table, and QTest runs the slot of the same name without the
// suffix once for each of its rows.
class TstIntegrityRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exactBytes_data();
    void exactBytes();
    void textIsEscaped_data();
    void textIsEscaped();
    void refusesWhatItDoesNotWrite_data();
    void refusesWhatItDoesNotWrite();
    void earlierFormIsRead();
    void rowMatchesRecord_data();
    void rowMatchesRecord();
};

void TstIntegrityRecord::exactBytes_data()
{
    // clang-format off
    QTest::addColumn<QString>("recordId");
    QTest::addColumn<MeasurementResult>("result");
    // The whole record as it must come out, byte for byte.
    QTest::addColumn<QByteArray>("bytes");

    // Twelve keys in fixed order (v, rid, sid, type, conc, a260, a280, a230, r260280, r260230, ts,
    // user), every figure with exactly four decimals and no blanks between tokens.
    QTest::newRow("known result") << QStringLiteral("MEAS-1700000000123-1") << known() << QByteArray( R"({"v":2,"rid":"MEAS-1700000000123-1","sid":"S-1","type":0,"conc":65.3300,"a260":1.3066,)" R"("a280":0.7000,"a230":0.0000,"r260280":1.8666,"r260230":0.0000,"ts":1700000000,"user":"operator"})");

    MeasurementResult big = known();
    big.sampleId = QStringLiteral("S-12");
    big.sampleType = SampleProteinBca;
    // Rounded to four decimals it is written as 123456789.1235.
    big.concentration = 123456789.123456; // never an exponent
    big.a260 = 0.00004;                   // rounds to zero, still fixed
    // Rounded away from zero, so it is written as -0.0001.
    big.a280 = -0.00006;
    big.a230 = 2.5;
    big.ratio260_280 = 1e-7;
    // Written in full as 1234560000000.0000.
    big.ratio260_230 = 1.23456e12;
    // Larger than any signed 32-bit value; written whole as an integer.
    big.timestamp = 4102444800;
    QTest::newRow("wide numbers") << QStringLiteral("MEAS-1-2") << big << QByteArray( R"({"v":2,"rid":"MEAS-1-2","sid":"S-12","type":4,"conc":123456789.1235,"a260":0.0000,)" R"("a280":-0.0001,"a230":2.5000,"r260280":0.0000,"r260230":1234560000000.0000,"ts":4102444800,"user":"operator"})");

    MeasurementResult belowZero = known();
    // -0.00004 rounds to zero and must come out as "0.0000", never "-0.0000", so these bytes equal
    // known()'s.
    belowZero.a230 = -0.00004; // a zero without its sign, which reads back as the zero it writes
    belowZero.ratio260_230 = -0.0;
    QTest::newRow("zero has no sign") << QStringLiteral("MEAS-1-4") << belowZero << QByteArray( R"({"v":2,"rid":"MEAS-1-4","sid":"S-1","type":0,"conc":65.3300,"a260":1.3066,)" R"("a280":0.7000,"a230":0.0000,"r260280":1.8666,"r260230":0.0000,"ts":1700000000,"user":"operator"})");

    MeasurementResult odd = known();
    odd.sampleType = 9; // stored rows may carry a type outside the list
    // NaN and infinity have no JSON number, so both are written as null; the type 9 and the time 0
    // are written as plain integers.
    odd.ratio260_280 = std::numeric_limits<double>::quiet_NaN();
    odd.ratio260_230 = std::numeric_limits<double>::infinity();
    odd.timestamp = 0;
    QTest::newRow("no number for NaN") << QStringLiteral("MEAS-1-3") << odd << QByteArray(R"({"v":2,"rid":"MEAS-1-3","sid":"S-1","type":9,"conc":65.3300,"a260":1.3066,)" R"("a280":0.7000,"a230":0.0000,"r260280":null,"r260230":null,"ts":0,"user":"operator"})");
    // clang-format on
}

void TstIntegrityRecord::exactBytes()
{
    QFETCH(QString, recordId);
    QFETCH(MeasurementResult, result);
    QFETCH(QByteArray, bytes);
    // Beyond the exact bytes, Qt's own JSON parser must accept the record as an object with no
    // error.
    const QByteArray record = integrityRecord(recordId, result);
    QCOMPARE(record, bytes);
    QJsonParseError error{};
    QVERIFY(QJsonDocument::fromJson(record, &error).isObject());
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void TstIntegrityRecord::textIsEscaped_data()
{
    // clang-format off
    QTest::addColumn<QString>("sampleId");
    // The sample id as it must appear between "sid": and the next key, quotes included.
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("quote and backslash") << QStringLiteral(R"(a"b\c)") << QByteArray(R"("a\"b\\c")");
    QTest::newRow("control characters") << QStringLiteral("a\nb\tc") + QChar(0x01) << QByteArray(R"("a\nb\tc\u0001")");
    // Written unescaped, this id would end the sid string and add a key of its own; escaped, it
    // stays one string, which the key count and the type value read back below confirm.
    QTest::newRow("closing the object") << QStringLiteral(R"(x","type":7,"y":")") << QByteArray(R"("x\",\"type\":7,\"y\":\"")");
    QTest::newRow("not ASCII") << QStringLiteral("样品-1") << QStringLiteral("\"样品-1\"").toUtf8();
    // A null QString is written as an empty JSON string.
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
    // clang-format on
}

void TstIntegrityRecord::textIsEscaped()
{
    QFETCH(QString, sampleId);
    QFETCH(QByteArray, written);
    MeasurementResult r = known();
    r.sampleId = sampleId;
    const QByteArray record = integrityRecord(QStringLiteral("MEAS-1-1"), r);
    // Only the part up to the type key is checked; on failure the whole record is printed.
    QVERIFY2(record.startsWith(QByteArray(R"({"v":2,"rid":"MEAS-1-1","sid":)") + written + R"(,"type":0,)"),
             record.constData());
    // Read back, the texts are what was written and nothing else was added.
    const QJsonObject object = QJsonDocument::fromJson(record).object();
    // Twelve keys, the same as the fixed record holds, so no escaped text added one.
    QCOMPARE(object.size(), 12);
    QCOMPARE(object.value(QStringLiteral("sid")).toString(), sampleId);
    QCOMPARE(object.value(QStringLiteral("type")).toInt(), 0);
    // And the record reads back into the same result.
    QString recordId;
    MeasurementResult back;
    QVERIFY(readIntegrityRecord(record, &recordId, &back));
    QCOMPARE(recordId, QStringLiteral("MEAS-1-1"));
    QCOMPARE(back.sampleId, sampleId);
    QCOMPARE(back.userName, r.userName);
    // Writing the read-back result again reproduces the same bytes, so reading loses nothing the
    // record covers.
    QCOMPARE(integrityRecord(recordId, back), record);
}

void TstIntegrityRecord::refusesWhatItDoesNotWrite_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("bytes");
    // Every row below takes this valid record and changes one thing, so each is refused for that
    // change alone.
    const QByteArray good = integrityRecord(QStringLiteral("MEAS-1-1"), known());
    QTest::newRow("blank added") << QByteArray(good).replace(",\"ts\"", ", \"ts\"");
    QTest::newRow("three decimals") << QByteArray(good).replace("65.3300", "65.330");
    QTest::newRow("user missing") << QByteArray(good).replace(",\"user\":\"operator\"", "");
    QTest::newRow("keys reordered") << QByteArray(good).replace("\"rid\":\"MEAS-1-1\",\"sid\":\"S-1\"", "\"sid\":\"S-1\",\"rid\":\"MEAS-1-1\"");
    QTest::newRow("unknown form") << QByteArray(good).replace("{\"v\":2,", "{\"v\":3,");
    // The form key is moved to the end: the record holds one "}", its last byte, so the replace
    // touches only that.
    QTest::newRow("form not first") << QByteArray(good).replace("{\"v\":2,", "{").replace("}", ",\"v\":2}");
    QTest::newRow("not JSON") << QByteArray("[GENESIS]");
    // The closing brace is dropped.
    QTest::newRow("cut short") << good.left(good.size() - 1);
    // clang-format on
}

void TstIntegrityRecord::refusesWhatItDoesNotWrite()
{
    QFETCH(QByteArray, bytes);
    // Preset so the check below shows a refused read leaves the output untouched.
    QString recordId = QStringLiteral("kept");
    MeasurementResult back;
    QVERIFY(!readIntegrityRecord(bytes, &recordId, &back));
    QCOMPARE(recordId, QStringLiteral("kept"));
}

void TstIntegrityRecord::earlierFormIsRead()
{
    // Made from the unrounded figures, so its numbers carry the rounding integrityRecord applies.
    const QByteArray bytes = earlierRecord(QStringLiteral("MEAS-1-1"), unrounded());
    QVERIFY(bytes.startsWith(R"({"rid":"MEAS-1-1",)"));
    QString recordId;
    MeasurementResult back;
    QVERIFY(readIntegrityRecord(bytes, &recordId, &back));
    QCOMPARE(recordId, QStringLiteral("MEAS-1-1"));
    // The figure as the record holds it, 1.3067, not the 1.30665742 it was written from.
    QCOMPARE(back.a260, 1.3067);
    // The user that sampleResult sets.
    QCOMPARE(back.userName, QStringLiteral("operator"));
}

void TstIntegrityRecord::rowMatchesRecord_data()
{
    QTest::addColumn<bool>("earlier");   // the record of the earlier form
    QTest::addColumn<bool>("sealedRow"); // the row stored as sealed, else with the unrounded figures
    // Empty for no change, "user" or "rid" for those, else a figure name and the amount to add,
    // split at the blank.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("matches");
    // clang-format off
    QTest::newRow("as sealed")                    << false << true  << QString()           << true;
    QTest::newRow("a figure up by 0.00001")       << false << true  << QStringLiteral("a260 +0.00001")  << false;
    QTest::newRow("a figure down by 0.00001")     << false << true  << QStringLiteral("conc -0.00001")  << false;
    QTest::newRow("a ratio up by 0.00001")        << false << true  << QStringLiteral("r260230 +0.00001") << false;
    QTest::newRow("unrounded figures")            << false << false << QString()           << false;
    QTest::newRow("another user")                 << false << true  << QStringLiteral("user")  << false;
    QTest::newRow("another record id")            << false << true  << QStringLiteral("rid")   << false;
    // A record of the earlier form vouches for the row stored with the unrounded figures and for
    // the same row restored as sealed; a change of 0.001 is still found.
    QTest::newRow("earlier, unrounded as stored") << true  << false << QString()           << true;
    QTest::newRow("earlier, restored as sealed")  << true  << true  << QString()           << true;
    QTest::newRow("earlier, a figure changed")    << true  << false << QStringLiteral("a260 +0.001")    << false;
    QTest::newRow("earlier, another user")        << true  << false << QStringLiteral("user")  << false;
    // clang-format on
}

void TstIntegrityRecord::rowMatchesRecord()
{
    QFETCH(bool, earlier);
    QFETCH(bool, sealedRow);
    QFETCH(QString, change);
    QFETCH(bool, matches);
    const QString recordId = QStringLiteral("MEAS-1-1");
    const MeasurementResult measured = unrounded();
    const QByteArray record = earlier ? earlierRecord(recordId, measured) : integrityRecord(recordId, measured);
    // sealedForm gives the result with the figures as the record holds them.
    MeasurementResult row = sealedRow ? sealedForm(measured) : measured;
    QString rowId = recordId;
    // A null change splits into one empty part, so no figure is moved.
    const QStringList parts = change.split(QLatin1Char(' '));
    if (change == QLatin1String("user"))
        row.userName = QStringLiteral("someone else");
    else if (change == QLatin1String("rid"))
        rowId = QStringLiteral("MEAS-1-2");
    else if (parts.size() == 2) {
        double *figure = parts[0] == QLatin1String("a260")   ? &row.a260
                         : parts[0] == QLatin1String("conc") ? &row.concentration
                                                             : &row.ratio260_230;
        *figure += parts[1].toDouble();
    }
    // Qualified because this slot has the same name as the function it tests.
    QCOMPARE(sorvane::rowMatchesRecord(rowId, row, record), matches);
}

// Creates the application object and runs every private slot in declaration order.
QTEST_MAIN(TstIntegrityRecord)
#include "tst_integrityrecord.moc"
