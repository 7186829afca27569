// The result of a request through the session bridge: the code and the library it comes from. The
// libraries number their codes each on its own (-33 is a failed directory connection in one and a
// duplicate id in another), so a code is read only together with its source.
#ifndef SORVANE_OUTCOME_H
#define SORVANE_OUTCOME_H

#include <QMetaType>
#include <QString>

namespace sorvane {

enum class Library {
    Station,   // the bridge's own codes: kFailed, the export refusals, kTrailDown
    Auth,      // ORVIK_AUTH_*
    Audit,     // ORVIK_AUDIT_*
    Integrity, // ORVIK_INTEGRITY_*
};

struct Outcome
{
    Library from = Library::Station;
    int code = 0;

    bool ok() const { return code == 0; }
    friend bool operator==(const Outcome &a, const Outcome &b) { return a.from == b.from && a.code == b.code; }
    friend bool operator!=(const Outcome &a, const Outcome &b) { return !(a == b); }
};

inline Outcome authOutcome(int code)
{
    return {Library::Auth, code};
}
inline Outcome auditOutcome(int code)
{
    return {Library::Audit, code};
}
inline Outcome integrityOutcome(int code)
{
    return {Library::Integrity, code};
}
inline Outcome stationOutcome(int code)
{
    return {Library::Station, code};
}

// The text a user is shown for an outcome, from the table of the library that produced it.
QString errorText(const Outcome &outcome);

} // namespace sorvane

Q_DECLARE_METATYPE(sorvane::Outcome)

#endif // SORVANE_OUTCOME_H
