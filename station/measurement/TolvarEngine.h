// The simulated UV-Vis instrument: draws a sample amount for the current sample type, synthesises
// its absorbance spectrum from 220 to 750 nm with noise, and reads concentration and purity ratios
// from it. Main thread only; the random numbers come from Qt's global generator.
#ifndef SORVANE_TOLVARENGINE_H
#define SORVANE_TOLVARENGINE_H

#include "MeasurementResult.h"
#include "SampleType.h"
#include "SpectralData.h"

#include <QObject>
#include <QString>

namespace sorvane {

class TolvarEngine : public QObject
{
    Q_OBJECT

public:
    explicit TolvarEngine(QObject *parent = nullptr);

    // Types 0 to 4 also set the concentration factor (50, 33, 40, 1, 1); Custom and unknown values
    // keep the factor of the last of those, so Custom measures with it.
    void setSampleType(SampleType type);
    SampleType sampleType() const { return currentType; }
    double concentrationFactor() const { return factor; }

    // The automatic sample ids go on after S-<number> (when they have not yet passed it), so that
    // a run does not hand out again the ids of results stored before it.
    void continueSampleIdsAfter(qint64 number);

    // One measurement of the current type: emits spectrumReady, then measurementCompleted, and
    // returns the result. The argument has no effect.
    MeasurementResult measure(double unused = 1.0);

    // The spectrum of a sample amount as the instrument reads it: one point per nm from 220 to
    // 750, the bands and baseline of bandSpectrum with addNoise's noise, clamped at 0.
    SpectralData simulateSpectrum(double amount, SampleType type) const;
    // The same spectrum without noise.
    SpectralData bandSpectrum(double amount, SampleType type) const;
    // Moves every absorbance by a random step in [-amplitude, amplitude) and clamps it at 0.
    void addNoise(SpectralData &spectrum, double amplitude) const;
    // A260 times the type's factor (Custom: the current factor); 0 below A260 0.001 or for an
    // unknown type.
    double calculateConcentration(double a260, SampleType type) const;
    // A260, A280, A230, concentration and ratios of a spectrum, for the current type; the other
    // fields stay empty.
    MeasurementResult readFigures(const SpectralData &spectrum) const;

Q_SIGNALS:
    void spectrumReady(const sorvane::SpectralData &spectrum);
    void measurementCompleted(const sorvane::MeasurementResult &result);

private:
    double drawAmount() const;

    SampleType currentType = SampleDsDna;
    double factor = 50.0;
    QString sampleId; // never set: every result gets the automatic id
    QString userName; // never set: the measure page fills in the signed-in user
    qint64 autoCounter = 0;
};

} // namespace sorvane

#endif // SORVANE_TOLVARENGINE_H
