// The four stores of one installation: the authentication database, the audit trail with its chain,
// the measurement chain and the measurement database. Each says which installation it belongs to:
// the two chains by what they seal (the audit chain's key signs every record of the trail, the
// measurement chain's first record is sealed under its own key), the two databases by the identity
// that start-up writes into them from the chains. Start-up reads here, before it creates or changes
// anything, whether the station has been in use and whether a store is missing, and once the chains
// are open whether every store carries the same identity.
#ifndef SORVANE_INSTALLATION_H
#define SORVANE_INSTALLATION_H

#include "SessionTypes.h"

#include <QList>
#include <QString>

struct orvik_integrity_ctx;

namespace sorvane {

// What the station's files show before anything is opened. Read-only throughout; prints nothing.
struct StationSurvey
{
    struct Marker
    {
        StoreRefusal::Evidence kind;
        QString file;
    };
    StationRecords records = StationRecords::None; // the first store whose records show use
    QList<Marker> markers;                         // the markers of use that stand, in start-up order
    qlonglong measurementRows = 0;                 // rows of the measurement database
    QString measurementIdentity;                   // the identity the measurement database keeps, empty for none
    int measurementCode = 0;                       // SQLite's code when the measurement database cannot be read
};

StationSurvey surveyStation(const StartupStores &stores);

// The first store other than the authentication database that is missing or an empty file while
// the station shows use (accounts: the authentication database holds one); store None when none is.
// Records of use speak for every store; a marker only for the stores that start-up makes before it
// (a chain's marker also for its own chain), so that a first start cut short is no station in use.
StoreRefusal missingStore(const StartupStores &stores, const StationSurvey &survey, bool accounts);

// The refusal of a missing authentication database beside records or markers of use; store None
// when nothing shows use.
StoreRefusal missingAuthDatabase(const StartupStores &stores, const StationSurvey &survey);

// The first chain that holds records while its marker is missing, in an installation whose stores
// keep its identity (authIdentity: the one the authentication database keeps); store None when none
// is. This version writes both markers before it keeps the identity, so such a chain is no chain
// of an earlier version but one stripped of its marker and head, whose end may have been cut.
// Read-only: the chain is not opened by its library, which would take it as an earlier version's.
StoreRefusal chainWithoutMarker(const StartupStores &stores, const StationSurvey &survey, const QString &authIdentity);

// The identity of the installation whose two chains are open (the audit trail's through its
// library, the measurement chain as chain): "<audit part>-<measurement part>", 16 hexadecimal
// digits each. 0, or the failing library's code, *auditFailed telling which library it is.
int chainIdentity(orvik_integrity_ctx *chain, QString *identity, bool *auditFailed);

// The identities the stores keep, empty for none: the authentication and the measurement
// database's, and the one the trail's newest installation event names.
struct KeptIdentities
{
    QString auth;
    QString measurement;
    QString trail;
};

// The verdict on the identities the stores keep against the chains' identity, on a station that
// shows use (accounts, records, markers): store None when they belong together. A station whose
// stores keep none (made by an earlier version) belongs together with its chains.
StoreRefusal foreignStore(const StartupStores &stores, const QString &chains, const KeptIdentities &kept, bool accounts,
                          const StationSurvey &survey);

// The identity that the newest installation event of the open trail names, empty for none: 0 or
// the trail's code.
int trailIdentity(QString *identity);

// Writes the installation event naming identity into the open trail, under the station's name:
// 0 or the trail's code.
int keepTrailIdentity(const QString &identity);

// Keeps identity in the measurement database at path (its table made when missing), replacing any
// earlier one, in one transaction: 0 or SQLite's code.
int keepMeasurementIdentity(const QString &path, const QString &identity);

} // namespace sorvane

#endif // SORVANE_INSTALLATION_H
