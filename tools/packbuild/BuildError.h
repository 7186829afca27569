// BuildError — where and why the builder refused its input: the file, the line (0 when the fault
// is not on one line) and an English message.
#pragma once

#include <QString>

namespace packbuild {

struct BuildError
{
    QString file;
    qint64 line = 0;
    QString message;

    // "file:line: message", or "file: message" without a line.
    QString text() const;
};

// Fills *error when it is given; always returns false so that callers can `return fail(...)`.
bool fail(BuildError *error, const QString &file, qint64 line, const QString &message);

} // namespace packbuild
