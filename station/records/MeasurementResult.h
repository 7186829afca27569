// One measurement: the figures read from a spectrum and who measured what when. A plain value that
// travels in signals; the store gives it a record id only when it is inserted.
#ifndef SORVANE_MEASUREMENTRESULT_H
#define SORVANE_MEASUREMENTRESULT_H

#include "SampleType.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace sorvane {

struct MeasurementResult
{
    double concentration = 0.0; // ng/μL, or mg/mL for the protein types
    double a260 = 0.0;
    double a280 = 0.0;
    double a230 = 0.0;
    double ratio260_280 = 0.0;    // 0 when A280 is too small to divide by
    double ratio260_230 = 0.0;    // 0 when A230 is too small to divide by
    int sampleType = SampleDsDna; // a SampleType value; stored rows may hold others
    QString sampleId;
    QString userName;     // empty from the engine; the measure page fills in the signed-in user
    qint64 timestamp = 0; // seconds since 1970-01-01 UTC
};

} // namespace sorvane

// Moving a result is moving its bytes (QString is relocatable), so lists of results grow in place.
Q_DECLARE_TYPEINFO(sorvane::MeasurementResult, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(sorvane::MeasurementResult)

#endif // SORVANE_MEASUREMENTRESULT_H
