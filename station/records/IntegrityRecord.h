// The record of one stored measurement that goes to the measurement integrity chain: a compact JSON
// object of twelve keys in a fixed order, as UTF-8 bytes. Peers that verify the chain read these
// bytes, so the key order and the number formats never change. Records written before the row held
// the sealed figures lack the leading "v" key; they are still read, and their rows checked by the
// earlier rule.
#ifndef SORVANE_INTEGRITYRECORD_H
#define SORVANE_INTEGRITYRECORD_H

#include "MeasurementResult.h"

#include <QByteArray>
#include <QString>

namespace sorvane {

// {"v":2,"rid":..,"sid":..,"type":..,"conc":..,"a260":..,"a280":..,"a230":..,"r260280":..,"r260230":..,
// "ts":..,"user":..} with the ids and the user name as JSON strings, the type and time as integers
// and the six figures with four decimals; no blank anywhere.
QByteArray integrityRecord(const QString &recordId, const MeasurementResult &result);

// The result with its six figures as the record holds them (four decimals, read back): what is
// sealed is what is stored, so no change of a stored figure, however small, rebuilds the record.
MeasurementResult sealedForm(const MeasurementResult &result);

// Reads a record of either form back into its record id and result (the figures as the record
// holds them); false when bytes are not exactly what this station writes for what they hold.
bool readIntegrityRecord(const QByteArray &bytes, QString *recordId, MeasurementResult *result);

// Whether a stored row is the one the record sealed under its record id: every field as sealed,
// the figures exactly so. A record of the earlier form vouches for the row whose figures round to
// its own, as it did when it was written (its row kept the unrounded figures).
bool rowMatchesRecord(const QString &recordId, const MeasurementResult &row, const QByteArray &record);

} // namespace sorvane

#endif // SORVANE_INTEGRITYRECORD_H
