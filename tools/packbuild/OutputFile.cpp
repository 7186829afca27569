/*
 * Writes the bytes through a QSaveFile and commits them; a failed open, a short write or a failed
 * commit each return false with the file's error text.
 */
#include "OutputFile.h"

#include <QSaveFile>

namespace packbuild {

bool writeOutputFile(const QString &path, const QByteArray &bytes, BuildError *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, path, 0, QStringLiteral("cannot write: %1").arg(file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(error, path, 0, QStringLiteral("cannot write: %1").arg(file.errorString()));
    return true;
}

} // namespace packbuild
