// HanjaLexicon — reads libhangul's hanja table ("hangul:hanja:meaning" lines, "#" comments) and
// turns it into the keyboard's Korean dictionary file: one entry per Hangul reading, its hanja in
// the order of the table.
#pragma once

#include "BuildError.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace packbuild {

class HanjaLexicon
{
public:
    // Reads one table file; false and *error (with its line) on a malformed line.
    bool read(const QString &path, BuildError *error);
    // The "GLKRDICT" file of everything read so far, keys in UTF-16 order.
    bool dictionaryFile(QByteArray *out, const QString &outputName, BuildError *error) const;

private:
    QHash<QString, QStringList> byKey;
};

} // namespace packbuild
