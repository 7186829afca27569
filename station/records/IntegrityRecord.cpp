#include "IntegrityRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace sorvane {

namespace {

constexpr int kCurrentForm = 2;
const char kCurrentPrefix[] = "{\"v\":2,";

enum class RecordForm { Earlier, Current };

RecordForm formOf(const QByteArray &bytes)
{
    return bytes.startsWith(kCurrentPrefix) ? RecordForm::Current : RecordForm::Earlier;
}

// A figure with four decimals as the record writes it (*text) and as it reads back. A zero keeps no
// sign: a figure just below zero writes 0.0000, which reads back as the zero that rebuilds it.
double sealedFigure(double value, QByteArray *text)
{
    if (!std::isfinite(value)) {
        *text = QByteArrayLiteral("null");
        return std::numeric_limits<double>::quiet_NaN();
    }
    *text = QByteArray::number(value, 'f', 4);
    const double written = text->toDouble();
    if (written == 0.0) {
        *text = QByteArrayLiteral("0.0000");
        return 0.0;
    }
    return written;
}

// The six figures under their keys, in record order.
template<typename Result>
auto figures(Result &r)
{
    using Figure = decltype(&r.concentration);
    return std::array<std::pair<const char *, Figure>, 6>{{{"conc", &r.concentration},
                                                           {"a260", &r.a260},
                                                           {"a280", &r.a280},
                                                           {"a230", &r.a230},
                                                           {"r260280", &r.ratio260_280},
                                                           {"r260230", &r.ratio260_230}}};
}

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
    // Fixed decimals, a point as separator, never an exponent; JSON has no NaN or infinity. Answers
    // the figure as written, read back (NaN for null).
    double fixed(const char *key, double value)
    {
        name(key);
        QByteArray text;
        const double written = sealedFigure(value, &text);
        out.append(text);
        return written;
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

// The record of either form; *exact (when given) tells whether every figure of result is already
// the one written.
QByteArray writeRecord(const QString &recordId, const MeasurementResult &result, RecordForm form, bool *exact = nullptr)
{
    CompactObjectWriter w;
    if (form == RecordForm::Current)
        w.integer("v", kCurrentForm);
    w.string("rid", recordId);
    w.string("sid", result.sampleId);
    w.integer("type", result.sampleType);
    bool same = true;
    for (const auto &[key, figure] : figures(result))
        same = w.fixed(key, *figure) == *figure && same;
    w.integer("ts", result.timestamp);
    w.string("user", result.userName);
    if (exact)
        *exact = same;
    return w.finish();
}

} // namespace

QByteArray integrityRecord(const QString &recordId, const MeasurementResult &result)
{
    return writeRecord(recordId, result, RecordForm::Current);
}

MeasurementResult sealedForm(const MeasurementResult &result)
{
    MeasurementResult sealed = result;
    QByteArray unused;
    for (const auto &[key, figure] : figures(sealed))
        *figure = sealedFigure(*figure, &unused);
    return sealed;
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
    for (const auto &[key, value] : figures(r))
        *value = figure(key);
    r.timestamp = o.value(QLatin1String("ts")).toInteger();
    r.userName = o.value(QLatin1String("user")).toString();
    // Only a record that rebuilds to the same bytes is one this station wrote.
    if (writeRecord(rid, r, formOf(bytes)) != bytes)
        return false;
    *recordId = rid;
    *result = r;
    return true;
}

bool rowMatchesRecord(const QString &recordId, const MeasurementResult &row, const QByteArray &record)
{
    const RecordForm form = formOf(record);
    bool exact = false;
    if (writeRecord(recordId, row, form, &exact) != record)
        return false;
    return exact || form == RecordForm::Earlier;
}

} // namespace sorvane
