// Whether the station has been in use, read from its records before start-up creates or changes any
// file: an authentication database that is missing or holds no account is a new installation only
// beside a trail and a measurement chain that hold nothing but what a new installation writes.
// Read-only throughout; prints nothing.
#ifndef SORVANE_STATIONHISTORY_H
#define SORVANE_STATIONHISTORY_H

#include "SessionTypes.h"

#include <QString>

namespace sorvane {

// The action of the trail's event that names the installation, written by the station itself.
inline constexpr char kInstallationAction[] = "INSTALLATION";

// The first store whose records show use: the audit trail (its database or its chain) holds an
// event other than the sessionless permission imports and identity that start-up writes before the
// first administrator exists, or the measurement chain holds a record beyond its first. A store that is
// missing holds nothing; one that cannot be read is left to its own opening to report.
StationRecords recordsOfUse(const QString &auditDb, const QString &auditChainDb, const QString &measurementChainDb);

// True when the file at path is missing or empty: opening it would make a new database.
bool databaseAbsent(const QString &path);

} // namespace sorvane

#endif // SORVANE_STATIONHISTORY_H
