/*
 * Reads a file one line at a time, counting lines from 1. open() must succeed before next() is
 * called. Each call strips LF or CRLF and decodes the line with a fresh decoder. After a read or
 * decode fault, next() keeps returning false, and failed() tells that case apart from the end of
 * the file.
 */
#include "LineReader.h"

namespace packbuild {

LineReader::LineReader(const QString &path, const char *encoding) : filePath(path), encodingName(encoding), file(path)
{}

bool LineReader::open(BuildError *error)
{
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, filePath, 0, QStringLiteral("cannot open: %1").arg(file.errorString()));
    return true;
}

bool LineReader::next(QString *line, BuildError *error)
{
    if (fault || file.atEnd())
        return false;
    QByteArray bytes = file.readLine();
    // The count goes up before any check, so a fault is reported with the number of the line that
    // caused it.
    ++number;
    // readLine returns empty bytes both for an empty read and on a device error, so only the
    // device's error state marks a fault.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        fault = true;
        return fail(error, filePath, number, QStringLiteral("cannot read: %1").arg(file.errorString()));
    }
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    // This also takes the CR off a last line that ends in a bare CR with no LF.
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    // A fresh decoder per line: a fault stays on its line and no state crosses lines.
    QStringDecoder decoder(encodingName.constData());
    *line = decoder(bytes);
    // isValid() is false when QStringDecoder does not know the encoding name, so an unknown
    // encoding fails on the first line instead of passing text through.
    if (!decoder.isValid() || decoder.hasError()) {
        fault = true;
        return fail(error, filePath, number,
                    QStringLiteral("the line is not valid %1").arg(QString::fromLatin1(encodingName)));
    }
    return true;
}

} // namespace packbuild
