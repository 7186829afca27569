// The record of one stored measurement that goes to the measurement integrity chain: a compact JSON
// object of eleven keys in a fixed order, as UTF-8 bytes. Peers that verify the chain read these
// bytes, so the key order and the number formats never change.
#ifndef SORVANE_INTEGRITYRECORD_H
#define SORVANE_INTEGRITYRECORD_H

#include "MeasurementResult.h"

#include <QByteArray>
#include <QString>

namespace sorvane {

// {"rid":..,"sid":..,"type":..,"conc":..,"a260":..,"a280":..,"a230":..,"r260280":..,"r260230":..,"ts":..,
// "user":..} with the ids and the user name as JSON strings, the type and time as integers and the
// six figures with four decimals; no blank anywhere.
QByteArray integrityRecord(const QString &recordId, const MeasurementResult &result);

// Reads a record back into its record id and result (the figures as the record holds them); false
// when bytes are not exactly what integrityRecord writes for what they hold.
bool readIntegrityRecord(const QByteArray &bytes, QString *recordId, MeasurementResult *result);

} // namespace sorvane

#endif // SORVANE_INTEGRITYRECORD_H
