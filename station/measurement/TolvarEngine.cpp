// Spectrum synthesis and the figures read from it. Emits its results and prints nothing.
#include "TolvarEngine.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace sorvane {

namespace {

// The spectrum has one point per whole nanometre from 220 to 750 inclusive, 531 points.
constexpr int kFirstNm = 220;
constexpr int kLastNm = 750;
constexpr double kNoiseAmplitude = 0.002;
constexpr double kReadableAbsorbance = 0.001; // below it a figure is not worth dividing by

struct Band
{
    double weight;
    double centre;
    double width;
};

// Each band adds weight * scale * exp(-0.5 z²), with z = (wavelength - centre) / width, so width
// acts as the standard deviation in nm.
constexpr Band kNucleicBands[] = {{1.0, 260, 15}, {0.5, 280, 20}, {0.3, 230, 10}};
constexpr Band kProteinBands[] = {{1.0, 280, 12}, {0.6, 230, 15}};
constexpr Band kCustomBands[] = {{0.8, 260, 30}};

quint32 draw()
{
    return QRandomGenerator::global()->generate();
}

bool near(double wavelength, double target)
{
    return std::fabs(wavelength - target) < 0.5;
}

} // namespace

TolvarEngine::TolvarEngine(QObject *parent) : QObject(parent) {}

// factor only matters for Custom, since calculateConcentration uses fixed multipliers for the
// other types.
void TolvarEngine::setSampleType(SampleType type)
{
    currentType = type;
    switch (type) {
    case SampleDsDna: factor = 50.0; break;
    case SampleSsDna: factor = 33.0; break;
    case SampleRna: factor = 40.0; break;
    case SampleProtein:
    case SampleProteinBca: factor = 1.0; break;
    default: break; // Custom and unknown values keep the last factor
    }
}

// The amount ranges are 50 to 249 for nucleic types, 0.50 to 1.49 for protein and 100 to 599 for
// Custom.
double TolvarEngine::drawAmount() const
{
    switch (currentType) {
    case SampleDsDna:
    case SampleSsDna:
    case SampleRna: return double(draw() % 200u) + 50.0;
    case SampleProtein:
    case SampleProteinBca: return double(draw() % 100u) / 100.0 + 0.5;
    case SampleCustom: return double(draw() % 500u) + 100.0;
    }
    return 0.0;
}

SpectralData TolvarEngine::simulateSpectrum(double amount, SampleType type) const
{
    SpectralData spectrum = bandSpectrum(amount, type);
    addNoise(spectrum, kNoiseAmplitude);
    return spectrum;
}

SpectralData TolvarEngine::bandSpectrum(double amount, SampleType type) const
{
    const Band *bands = nullptr;
    int bandCount = 0;
    switch (type) {
    case SampleDsDna:
    case SampleSsDna:
    case SampleRna:
        bands = kNucleicBands;
        bandCount = 3;
        break;
    case SampleProtein:
    case SampleProteinBca:
        bands = kProteinBands;
        bandCount = 2;
        break;
    case SampleCustom:
        bands = kCustomBands;
        bandCount = 1;
        break;
    }
    // The amount is scaled so that 50 gives unit band weights. For dsDNA with amount 100, scale is
    // 2, and at 260 nm the sum is 2 + 0.607 + 0.007 plus the 0.0004 baseline, about 2.614. A type
    // without bands gets only the baseline, which rises by 0.00001 per nm to 0.0053 at 750.
    const double scale = amount / 50.0;
    SpectralData spectrum;
    spectrum.reserve(kLastNm - kFirstNm + 1);
    for (int nm = kFirstNm; nm <= kLastNm; ++nm) {
        const double lambda = nm;
        double absorbance = (lambda - kFirstNm) * 0.001 / 100.0;
        for (int i = 0; i < bandCount; ++i) {
            const double z = (lambda - bands[i].centre) / bands[i].width;
            absorbance += bands[i].weight * scale * std::exp(-0.5 * z * z);
        }
        spectrum.append({lambda, absorbance});
    }
    return spectrum;
}

void TolvarEngine::addNoise(SpectralData &spectrum, double amplitude) const
{
    for (auto &point : spectrum) {
        // draw() % 1000 gives 0 to 999, so each step lies between -amplitude and 0.998 *
        // amplitude.
        const double step = (double(draw() % 1000u) - 500.0) / 500.0 * amplitude;
        const double value = point.second + step;
        point.second = value >= 0.0 ? value : 0.0; // also turns NaN into 0
    }
}

double TolvarEngine::calculateConcentration(double a260, SampleType type) const
{
    // Any a260 under 0.001 gives 0 for every type.
    if (a260 < kReadableAbsorbance)
        return 0.0;
    switch (type) {
    case SampleDsDna: return a260 * 50.0;
    case SampleSsDna: return a260 * 33.0;
    case SampleRna: return a260 * 40.0;
    case SampleProtein:
    case SampleProteinBca: return a260;
    case SampleCustom: return a260 * factor;
    }
    return 0.0;
}

MeasurementResult TolvarEngine::readFigures(const SpectralData &spectrum) const
{
    MeasurementResult r;
    // The half-nanometre window catches exactly one point per wavelength on the whole-nm grid. A
    // wavelength that is absent keeps MeasurementResult's default for its figure.
    for (const auto &[lambda, absorbance] : spectrum) {
        if (near(lambda, 260))
            r.a260 = absorbance;
        else if (near(lambda, 280))
            r.a280 = absorbance;
        else if (near(lambda, 230))
            r.a230 = absorbance;
    }
    // The concentration uses currentType rather than the type the spectrum was built for; measure
    // builds the spectrum with currentType, so the two agree.
    r.concentration = calculateConcentration(r.a260, currentType);
    // A divisor at or below 0.001 gives a ratio of 0 rather than a huge quotient.
    r.ratio260_280 = r.a280 > kReadableAbsorbance ? r.a260 / r.a280 : 0.0;
    r.ratio260_230 = r.a230 > kReadableAbsorbance ? r.a260 / r.a230 : 0.0;
    r.sampleType = currentType;
    return r;
}

void TolvarEngine::continueSampleIdsAfter(qint64 number)
{
    // Taking the maximum means a lower number changes nothing. After number 41, the next automatic
    // id is "S-42".
    autoCounter = std::max(autoCounter, number);
}

MeasurementResult TolvarEngine::measure(double)
{
    const SpectralData spectrum = simulateSpectrum(drawAmount(), currentType);
    MeasurementResult result = readFigures(spectrum);
    // A set sampleId is used unchanged and leaves the counter alone.
    result.sampleId = sampleId.isEmpty() ? QStringLiteral("S-%1").arg(++autoCounter) : sampleId;
    result.userName = userName;
    result.timestamp = QDateTime::currentSecsSinceEpoch();
    // The spectrum is emitted before the result, so listeners receive it first.
    Q_EMIT spectrumReady(spectrum);
    Q_EMIT measurementCompleted(result);
    return result;
}

} // namespace sorvane
