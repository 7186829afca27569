#include "IntegrityRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace sorvane {

namespace {

// Writes one flat JSON object with its keys in the order given. Qt's JSON object sorts its keys and
// prints doubles in their shortest form, so only the escaping of strings is left to Qt's writer.
class CompactObjectWriter
{
public:
    CompactObjectWriter() { out.append('{'); }

    void string(const char *key, const QString &value)
    {
        name(key);
        out.append(quoted(value));
    }
    void integer(const char *key, qint64 value)
    {
        name(key);
        out.append(QByteArray::number(value));
    }
    // Fixed decimals, a point as separator, never an exponent; JSON has no NaN or infinity.
    void fixed(const char *key, double value, int decimals)
    {
        name(key);
        out.append(std::isfinite(value) ? QByteArray::number(value, 'f', decimals) : QByteArray("null"));
    }
    QByteArray finish()
    {
        out.append('}');
        return out;
    }

private:
    static QByteArray quoted(const QString &text)
    {
        // A one-element array written compactly is ["<escaped text>"]: keep what is between the brackets.
        const QByteArray array = QJsonDocument(QJsonArray{QJsonValue(text)}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    }
    void name(const char *key)
    {
        if (out.size() > 1)
            out.append(',');
        out.append(quoted(QString::fromLatin1(key)));
        out.append(':');
    }

    QByteArray out;
};

} // namespace

QByteArray integrityRecord(const QString &recordId, const MeasurementResult &result)
{
    CompactObjectWriter w;
    w.string("rid", recordId);
    w.string("sid", result.sampleId);
    w.integer("type", result.sampleType);
    w.fixed("conc", result.concentration, 4);
    w.fixed("a260", result.a260, 4);
    w.fixed("a280", result.a280, 4);
    w.fixed("a230", result.a230, 4);
    w.fixed("r260280", result.ratio260_280, 4);
    w.fixed("r260230", result.ratio260_230, 4);
    w.integer("ts", result.timestamp);
    w.string("user", result.userName);
    return w.finish();
}

bool readIntegrityRecord(const QByteArray &bytes, QString *recordId, MeasurementResult *result)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    auto figure = [&o](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
    };
    MeasurementResult r;
    const QString rid = o.value(QLatin1String("rid")).toString();
    r.sampleId = o.value(QLatin1String("sid")).toString();
    r.sampleType = int(o.value(QLatin1String("type")).toInteger());
    r.concentration = figure("conc");
    r.a260 = figure("a260");
    r.a280 = figure("a280");
    r.a230 = figure("a230");
    r.ratio260_280 = figure("r260280");
    r.ratio260_230 = figure("r260230");
    r.timestamp = o.value(QLatin1String("ts")).toInteger();
    r.userName = o.value(QLatin1String("user")).toString();
    // Only a record that rebuilds to the same bytes is one this station wrote.
    if (integrityRecord(rid, r) != bytes)
        return false;
    *recordId = rid;
    *result = r;
    return true;
}

} // namespace sorvane
