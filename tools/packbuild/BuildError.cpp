/*
 * Turns a BuildError into "file:line: message" text, and lets a caller record an error and return
 * false in one statement through fail().
 */
#include "BuildError.h"

namespace packbuild {

QString BuildError::text() const
{
    // A line of 0 means the fault concerns the whole file, so no number is printed.
    if (line > 0)
        return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message);
    return QStringLiteral("%1: %2").arg(file, message);
}

bool fail(BuildError *error, const QString &file, qint64 line, const QString &message)
{
    if (error)
        *error = BuildError{file, line, message};
    return false;
}

} // namespace packbuild
