// The simulated instrument: spectrum shape, noise bound, figures, factors, thresholds and ids.
#include "TolvarEngine.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace sorvane;

// Registering SampleType lets it serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(sorvane::SampleType)

namespace {

// A single noise pass moves a point by at most this much; the checks below accept the clean value
// plus or minus kNoise, with the lower bound raised to 0.
constexpr double kNoise = 0.002;

// The sample amounts measure() can draw for a type.
std::vector<double> possibleAmounts(SampleType type)
{
    // One candidate per drawable amount: 200 whole values for nucleic acids, 100 steps of 0.01
    // from 0.5 to 1.49 for protein, and 500 whole values for custom.
    std::vector<double> out;
    switch (type) {
    case SampleDsDna:
    case SampleSsDna:
    case SampleRna:
        for (int i = 50; i <= 249; ++i)
            out.push_back(i);
        break;
    case SampleProtein:
    case SampleProteinBca:
        for (int i = 0; i < 100; ++i)
            out.push_back(i / 100.0 + 0.5);
        break;
    case SampleCustom:
        for (int i = 100; i <= 599; ++i)
            out.push_back(i);
        break;
    // Any other type gets the single amount 0, so the search in measuredFiguresWithinNoise still
    // runs once.
    default: out.push_back(0.0);
    }
    return out;
}

// Wavelengths are compared exactly, which works because bandSpectrum places points at 220.0 + i.
// Returns -1 when no point matches, a value no clamped spectrum holds.
double at(const SpectralData &s, double nm)
{
    for (const auto &p : s)
        if (p.first == nm)
            return p.second;
    return -1.0;
}

} // namespace

// Qt Test runs each private slot as a test; X_data fills the row table that X then reads row by
// row with QFETCH.
class TstTolvarEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void factorFollowsType_data();
    void factorFollowsType();
    void noiseFreeFigures_data();
    void noiseFreeFigures();
    void measuredFiguresWithinNoise_data();
    void measuredFiguresWithinNoise();
    void noiseStepsAndClamping();
    void simulatedSpectrumIsNoisyAndClamped_data();
    void simulatedSpectrumIsNoisyAndClamped();
    void readFiguresThresholds_data();
    void readFiguresThresholds();
    void concentrationRule_data();
    void concentrationRule();
    void sampleIdsCountUpAcrossTypes();
    void spectrumArrivesBeforeResult();
};

void TstTolvarEngine::factorFollowsType_data()
{
    // clang-format off
    QTest::addColumn<QList<int>>("chosen");
    QTest::addColumn<double>("factor");
    // A fresh engine starts at type 0 with factor 50, as the type check below confirms for the
    // empty row.
    QTest::newRow("start") << QList<int>{} << 50.0;
    // Custom keeps the factor already in force, which on a fresh engine is 50.
    QTest::newRow("custom at start") << QList<int>{5} << 50.0;
    QTest::newRow("ssDNA") << QList<int>{1} << 33.0;
    QTest::newRow("RNA") << QList<int>{2} << 40.0;
    QTest::newRow("RNA then custom") << QList<int>{2, 5} << 40.0;
    QTest::newRow("protein then custom") << QList<int>{3, 5} << 1.0;
    QTest::newRow("BCA") << QList<int>{4} << 1.0;
    QTest::newRow("ssDNA, custom, dsDNA") << QList<int>{1, 5, 0} << 50.0;
    // Type 9 is still stored as the type (the type check compares it), but the factor stays at
    // RNA's 40.
    QTest::newRow("unknown keeps") << QList<int>{2, 9} << 40.0;
    // clang-format on
}

void TstTolvarEngine::factorFollowsType()
{
    QFETCH(QList<int>, chosen);
    QFETCH(double, factor);
    TolvarEngine engine;
    for (int type : chosen)
        engine.setSampleType(SampleType(type));
    QCOMPARE(engine.concentrationFactor(), factor);
    QCOMPARE(int(engine.sampleType()), chosen.isEmpty() ? 0 : chosen.last());
    // Custom concentration uses the factor left by the earlier type, e.g. 0.5 * 40 = 20 for "RNA
    // then custom".
    if (engine.sampleType() == SampleCustom)
        QCOMPARE(engine.calculateConcentration(0.5, SampleCustom), 0.5 * factor);
}

void TstTolvarEngine::noiseFreeFigures_data()
{
    // clang-format off
    QTest::addColumn<SampleType>("type");
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("a260");
    QTest::addColumn<double>("a280");
    QTest::addColumn<double>("a230");
    // Absorbances as the band sums give them, in units of the scale a = amount / 50.
    for (int t : {0, 1, 2})
        for (double amount : {50.0, 249.0})
            QTest::addRow("nucleic %d amount %g", t, amount)
                << SampleType(t) << amount << 1.3066 * amount / 50 + 0.0004 << 0.9111 * amount / 50 + 0.0006
                << 0.4573 * amount / 50 + 0.0001;
    for (int t : {3, 4})
        for (double amount : {0.5, 1.49})
            QTest::addRow("protein %d amount %g", t, amount)
                << SampleType(t) << amount << 0.3306 * amount / 50 + 0.0004 << 1.0023 * amount / 50 + 0.0006
                << 0.6002 * amount / 50 + 0.0001;
    for (double amount : {100.0, 599.0})
        QTest::addRow("custom amount %g", amount) << SampleCustom << amount << 0.8 * amount / 50 + 0.0004
                                                  << 0.6406 * amount / 50 + 0.0006 << 0.4852 * amount / 50 + 0.0001;
    // Type 8 adds no band, so each wavelength keeps only its baseline value.
    QTest::newRow("unknown type: baseline only") << SampleType(8) << 100.0 << 0.0004 << 0.0006 << 0.0001;
    // clang-format on
}

void TstTolvarEngine::noiseFreeFigures()
{
    QFETCH(SampleType, type);
    QFETCH(double, amount);
    QFETCH(double, a260);
    QFETCH(double, a280);
    QFETCH(double, a230);
    TolvarEngine engine;
    const SpectralData s = engine.bandSpectrum(amount, type);
    // 531 points means 220 to 750 nm inclusive in 1 nm steps.
    QCOMPARE(s.size(), 531);
    QCOMPARE(s.first().first, 220.0);
    QCOMPARE(s.last().first, 750.0);
    for (int i = 0; i < s.size(); ++i)
        QCOMPARE(s.at(i).first, 220.0 + i);
    // The figures above are rounded to four places; the scale multiplies the rounding.
    const double tol = 0.0001 * std::max(1.0, amount / 50);
    QVERIFY2(std::fabs(at(s, 260) - a260) < tol, qPrintable(QString::number(at(s, 260))));
    QVERIFY2(std::fabs(at(s, 280) - a280) < tol, qPrintable(QString::number(at(s, 280))));
    QVERIFY2(std::fabs(at(s, 230) - a230) < tol, qPrintable(QString::number(at(s, 230))));
    QVERIFY(std::fabs(at(s, 750) - 0.0053) < 1e-9); // far from every band: the baseline alone
    // Relies on the nucleic types being 0 to 2, as the rows above number them.
    if (type <= SampleRna) {
        const auto peak = std::max_element(s.begin(), s.end(), [](auto &l, auto &r) { return l.second < r.second; });
        QCOMPARE(peak->first, 263.0);
        // At amount 50 this is 1.3070 / 0.9117, about 1.434, and 1.3070 / 0.4574, about 2.857 for
        // the next check.
        QVERIFY(std::fabs(at(s, 260) / at(s, 280) - 1.43) < 0.01);
        QVERIFY(std::fabs(at(s, 260) / at(s, 230) - 2.86) < 0.01);
    }
}

void TstTolvarEngine::measuredFiguresWithinNoise_data()
{
    // clang-format off
    QTest::addColumn<SampleType>("type");
    QTest::addColumn<double>("factor");
    QTest::newRow("dsDNA") << SampleDsDna << 50.0;
    QTest::newRow("ssDNA") << SampleSsDna << 33.0;
    QTest::newRow("RNA") << SampleRna << 40.0;
    QTest::newRow("Protein") << SampleProtein << 1.0;
    QTest::newRow("Protein-BCA") << SampleProteinBca << 1.0;
    QTest::newRow("Custom after start") << SampleCustom << 50.0;
    // Type 6 has factor 0, so any concentration it yields is 0.
    QTest::newRow("unknown type") << SampleType(6) << 0.0;
    // clang-format on
}

void TstTolvarEngine::measuredFiguresWithinNoise()
{
    QFETCH(SampleType, type);
    QFETCH(double, factor);
    TolvarEngine engine;
    engine.setSampleType(type);
    const std::vector<double> amounts = possibleAmounts(type);
    // Whole seconds, so the timestamp check below is inclusive at both ends.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Sixty runs give many draws of amount and noise.
    for (int run = 0; run < 60; ++run) {
        SpectralData spectrum;
        // The lambda captures this run's local spectrum, so it is disconnected right after
        // measure(); otherwise later runs would write into a dead variable.
        QObject::connect(&engine, &TolvarEngine::spectrumReady, &engine, [&](const SpectralData &s) { spectrum = s; });
        const MeasurementResult r = engine.measure(1.0);
        QObject::disconnect(&engine, &TolvarEngine::spectrumReady, &engine, nullptr);

        QCOMPARE(spectrum.size(), 531);
        for (const auto &p : spectrum)
            QVERIFY(p.second >= 0.0);
        // Some drawable amount explains all three figures within the noise bound.
        bool explained = false;
        for (double amount : amounts) {
            const SpectralData clean = engine.bandSpectrum(amount, type);
            auto within = [&](double measured, double nm) {
                const double exact = at(clean, nm);
                // The lower bound is clamped at 0 to match the engine's clamping, and 1e-12
                // absorbs rounding.
                return measured >= std::max(0.0, exact - kNoise) - 1e-12 && measured <= exact + kNoise;
            };
            if (within(r.a260, 260) && within(r.a280, 280) && within(r.a230, 230)) {
                explained = true;
                break;
            }
        }
        QVERIFY2(explained, qPrintable(QStringLiteral("A260 %1 A280 %2 A230 %3").arg(r.a260).arg(r.a280).arg(r.a230)));
        // The result's figures must be the very values of the emitted spectrum at 260, 280 and 230
        // nm.
        QCOMPARE(r.a260, at(spectrum, 260));
        QCOMPARE(r.a280, at(spectrum, 280));
        QCOMPARE(r.a230, at(spectrum, 230));
        // A260 below 0.001 gives no concentration; each ratio divides only when its divisor is
        // above 0.001.
        QCOMPARE(r.concentration, r.a260 < 0.001 ? 0.0 : r.a260 * factor);
        QCOMPARE(r.ratio260_280, r.a280 > 0.001 ? r.a260 / r.a280 : 0.0);
        QCOMPARE(r.ratio260_230, r.a230 > 0.001 ? r.a260 / r.a230 : 0.0);
        QCOMPARE(r.sampleType, int(type));
        QVERIFY(r.userName.isEmpty());
        QVERIFY(r.timestamp >= before && r.timestamp <= QDateTime::currentSecsSinceEpoch());
        // The largest protein amount, 1.49, gives 1.0023 * 1.49 / 50 + 0.0006, about 0.0305, plus
        // at most 0.002 of noise, which stays under 0.033.
        if (type == SampleProtein || type == SampleProteinBca)
            QVERIFY(r.a280 < 0.033);
    }
}

void TstTolvarEngine::noiseStepsAndClamping()
{
    TolvarEngine engine;
    SpectralData flat, zero;
    // 2000 points make it very likely that both negative and positive steps appear.
    for (int i = 0; i < 2000; ++i) {
        flat.append({220.0 + i, 0.5});
        // One NaN at index 7 shows how addNoise treats a value that is not a number.
        zero.append({220.0 + i, i == 7 ? std::nan("") : 0.0});
    }
    engine.addNoise(flat, 0.002);
    engine.addNoise(zero, 0.002);
    bool sawNegativeStep = false, sawPositiveStep = false;
    for (int i = 0; i < flat.size(); ++i) {
        const double step = flat.at(i).second - 0.5;
        // The steps are -0.002 + k * 0.000004, with the largest being -0.002 + 999 * 0.000004 =
        // 0.001996.
        QVERIFY(step >= -0.002 - 1e-12 && step <= 0.001996 + 1e-12);
        // Steps come in units of 0.000004.
        QVERIFY(std::fabs(step / 0.000004 - std::round(step / 0.000004)) < 1e-6);
        sawNegativeStep |= step < 0;
        sawPositiveStep |= step > 0;
        // The zero line would go negative with any downward step, so this checks the clamp at 0.
        QVERIFY(zero.at(i).second >= 0.0);
        QCOMPARE(zero.at(i).first, 220.0 + i);
    }
    QVERIFY(sawNegativeStep && sawPositiveStep);
    QCOMPARE(zero.at(7).second >= 0.0, true); // a NaN is stored as a number, never kept
}

void TstTolvarEngine::simulatedSpectrumIsNoisyAndClamped_data()
{
    // clang-format off
    QTest::addColumn<SampleType>("type");
    QTest::addColumn<double>("amount");
    QTest::newRow("dsDNA") << SampleDsDna << 120.0;
    QTest::newRow("Protein") << SampleProtein << 0.5;
    // Nothing but the baseline, which starts at 0: the noise would go below it.
    QTest::newRow("no sample") << SampleRna << 0.0;
    // clang-format on
}

// What the interface promises of a simulated spectrum: the band shape with one pass of noise, and
// no absorbance below 0.
void TstTolvarEngine::simulatedSpectrumIsNoisyAndClamped()
{
    QFETCH(SampleType, type);
    QFETCH(double, amount);
    TolvarEngine engine;
    const SpectralData clean = engine.bandSpectrum(amount, type);
    const SpectralData noisy = engine.simulateSpectrum(amount, type);
    QCOMPARE(noisy.size(), clean.size());
    int moved = 0;
    for (int i = 0; i < noisy.size(); ++i) {
        QCOMPARE(noisy.at(i).first, clean.at(i).first);
        const double value = noisy.at(i).second;
        QVERIFY2(value >= 0.0, qPrintable(QString::number(noisy.at(i).first)));
        // The band shape must survive: each point stays within kNoise of its clean value.
        QVERIFY(value >= std::max(0.0, clean.at(i).second - kNoise) - 1e-12);
        QVERIFY(value <= clean.at(i).second + kNoise);
        // A zero step leaves a point unchanged, so only a majority of moved points is required.
        moved += value != clean.at(i).second;
    }
    QVERIFY2(moved > noisy.size() / 2, qPrintable(QString::number(moved)));
}

void TstTolvarEngine::readFiguresThresholds_data()
{
    // clang-format off
    QTest::addColumn<SpectralData>("spectrum");
    QTest::addColumn<double>("a260");
    QTest::addColumn<double>("a280");
    QTest::addColumn<double>("a230");
    QTest::addColumn<double>("conc");
    QTest::addColumn<double>("r280");
    QTest::addColumn<double>("r230");
    // With no points, every figure stays 0.
    QTest::newRow("empty spectrum") << SpectralData{} << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    // 0.001 is not above the ratio threshold, so neither ratio is computed; the concentration is
    // 0.5 * 50 = 25 with the starting factor.
    QTest::newRow("A280 and A230 at 0.001 give no ratio") << SpectralData{{230, 0.001}, {260, 0.5}, {280, 0.001}} << 0.5 << 0.001 << 0.001 << 25.0 << 0.0 << 0.0;
    // 0.0022 / 0.0011 gives 2 for both ratios.
    QTest::newRow("just above 0.001 divides") << SpectralData{{230, 0.0011}, {260, 0.0022}, {280, 0.0011}} << 0.0022 << 0.0011 << 0.0011 << 0.0022 * 50 << 2.0 << 2.0;
    // The concentration is 0 below the A260 threshold, but the ratio is still 0.0009 / 0.5 =
    // 0.0018 because A280 is above 0.001.
    QTest::newRow("A260 below 0.001 gives no concentration") << SpectralData{{260, 0.0009}, {280, 0.5}} << 0.0009 << 0.5 << 0.0 << 0.0 << 0.0009 / 0.5 << 0.0;
    // The A260 threshold is inclusive: 0.001 * 50 = 0.05.
    QTest::newRow("A260 of 0.001 counts") << SpectralData{{260, 0.001}} << 0.001 << 0.0 << 0.0 << 0.05 << 0.0 << 0.0;
    // Points within half a nm of 260 all match, and the last one wins: 0.4 * 50 = 20.
    QTest::newRow("later match overwrites") << SpectralData{{259.6, 0.2}, {260.0, 0.3}, {260.4, 0.4}} << 0.4 << 0.0 << 0.0 << 20.0 << 0.0 << 0.0;
    // A point exactly 0.5 nm away no longer matches.
    QTest::newRow("half a nm off is no match") << SpectralData{{259.5, 0.2}, {279.5, 0.3}, {230.5, 0.4}} << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    // clang-format on
}

void TstTolvarEngine::readFiguresThresholds()
{
    QFETCH(SpectralData, spectrum);
    TolvarEngine engine;
    const MeasurementResult r = engine.readFigures(spectrum);
    QTEST(r.a260, "a260");
    QTEST(r.a280, "a280");
    QTEST(r.a230, "a230");
    QTEST(r.concentration, "conc");
    QTEST(r.ratio260_280, "r280");
    QTEST(r.ratio260_230, "r230");
}

void TstTolvarEngine::concentrationRule_data()
{
    // clang-format off
    QTest::addColumn<int>("selected"); // type chosen on the engine before the call
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("a260");
    QTest::addColumn<double>("conc");
    QTest::newRow("dsDNA") << 0 << 0 << 1.0 << 50.0;
    QTest::newRow("ssDNA") << 0 << 1 << 1.0 << 33.0;
    QTest::newRow("RNA") << 0 << 2 << 1.0 << 40.0;
    // Protein types use A260 with factor 1.
    QTest::newRow("Protein uses A260") << 0 << 3 << 0.02 << 0.02;
    QTest::newRow("Protein-BCA uses A260") << 0 << 4 << 0.02 << 0.02;
    // Custom takes the factor of the type selected before it, here RNA's 40.
    QTest::newRow("Custom with RNA's factor") << 2 << 5 << 1.0 << 40.0;
    QTest::newRow("below threshold") << 0 << 0 << 0.000999 << 0.0;
    // Types outside 0 to 5, negative ones included, give concentration 0.
    QTest::newRow("type outside 0 to 5") << 0 << 6 << 1.0 << 0.0;
    QTest::newRow("negative type") << 0 << -1 << 1.0 << 0.0;
    // clang-format on
}

void TstTolvarEngine::concentrationRule()
{
    QFETCH(int, selected);
    QFETCH(int, type);
    QFETCH(double, a260);
    TolvarEngine engine;
    engine.setSampleType(SampleType(selected));
    QTEST(engine.calculateConcentration(a260, SampleType(type)), "conc");
}

void TstTolvarEngine::sampleIdsCountUpAcrossTypes()
{
    TolvarEngine engine;
    // The first measurement of a fresh engine is S-1, and the counter is shared by all types.
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-1"));
    engine.setSampleType(SampleProtein);
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-2"));
    engine.setSampleType(SampleDsDna);
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-3"));
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-4"));
    // These runs take S-5 through S-10.
    for (int i = 5; i <= 10; ++i)
        engine.measure(1.0);
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-11"));
    // A run that goes on after stored ids never goes back below its own.
    engine.continueSampleIdsAfter(40);
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-41"));
    // A lower value than the current count leaves the counter where it is, so the next id is S-42.
    engine.continueSampleIdsAfter(7);
    QCOMPARE(engine.measure(1.0).sampleId, QStringLiteral("S-42"));
}

void TstTolvarEngine::spectrumArrivesBeforeResult()
{
    TolvarEngine engine;
    QStringList order;
    MeasurementResult emitted;
    // Both lambdas record synchronously while measure() runs, so their order is the order of
    // emission.
    connect(&engine, &TolvarEngine::spectrumReady, this,
            [&](const SpectralData &s) { order << QStringLiteral("spectrum %1").arg(s.size()); });
    connect(&engine, &TolvarEngine::measurementCompleted, this, [&](const MeasurementResult &r) {
        order << QStringLiteral("result");
        emitted = r;
    });
    const MeasurementResult returned = engine.measure(1.0);
    // The spectrum, with its 531 points, arrives before the result.
    QCOMPARE(order, (QStringList{QStringLiteral("spectrum 531"), QStringLiteral("result")}));
    QCOMPARE(emitted.sampleId, returned.sampleId);
    QCOMPARE(emitted.a260, returned.a260);
    QCOMPARE(emitted.timestamp, returned.timestamp);
}

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstTolvarEngine)
#include "tst_tolvarengine.moc"
