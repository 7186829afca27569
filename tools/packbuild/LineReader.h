// LineReader — reads a lexicon text file line by line, counting lines from 1, with the line
// ending (LF or CRLF) removed and the text decoded from UTF-8 or another named encoding. A line
// that does not decode is reported, never passed on with replacement characters.
#pragma once

#include "BuildError.h"

#include <QFile>
#include <QString>
#include <QStringDecoder>

namespace packbuild {

class LineReader
{
public:
    // encoding is a name QStringDecoder knows ("UTF-8", "EUC-JP").
    explicit LineReader(const QString &path, const char *encoding = "UTF-8");

    bool open(BuildError *error);
    // The next line in *line; false at the end of the file or on a fault (then *error is set
    // and failed() is true).
    bool next(QString *line, BuildError *error);
    bool failed() const { return fault; }
    qint64 lineNumber() const { return number; }
    const QString &path() const { return filePath; }

private:
    QString filePath;
    QByteArray encodingName;
    QFile file;
    qint64 number = 0;
    bool fault = false;
};

} // namespace packbuild
