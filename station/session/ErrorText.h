// Chinese texts for the result codes of the three compliance libraries. The same code means
// different things in each library, so a caller picks the function of the library that produced it.
#ifndef SORVANE_ERRORTEXT_H
#define SORVANE_ERRORTEXT_H

#include "Outcome.h"

#include <QString>

namespace sorvane {

// Each reads its library's ORVIK_*_OK and ORVIK_*_ERR_* constants; a code without a row of its own,
// and any value the library does not declare, reads "未知错误 (code=<code>)".
QString authErrorText(int code);      // ORVIK_AUTH_* codes of the authentication library
QString integrityErrorText(int code); // ORVIK_INTEGRITY_* codes of the integrity chain library
QString auditErrorText(int code);     // ORVIK_AUDIT_* codes of the audit trail library
// Implemented here, declared in Outcome.h: the text of the outcome's own library.
// The box and sign-in text of a trail that cannot record, with the trail's code.
QString trailFailureText(int auditCode);
// True for the authentication library's code of a database that could not be read or written.
bool isStorageFailure(int authCode);
// What a user is told when a sign-in, a validation or a command check failed for storage.
QString storageFailureText(int authCode);
// Why an export onto path was refused; empty for a code that is no refusal of the target.
QString exportRefusalText(int code, const QString &path);

} // namespace sorvane

#endif // SORVANE_ERRORTEXT_H
