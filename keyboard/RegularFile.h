// RegularFile — how the keyboard opens the files a language pack brings (layouts, dictionaries):
// without blocking, and only a regular file no larger than the reader allows, checked on the opened
// descriptor. A FIFO, device or directory is refused at once instead of stalling the interface.
#pragma once

#include "bounded_file.h"

#include <QFile>
#include <QString>

namespace glyphon {

// Opens path read-only into file (closed first) when it is a regular file of at most maxBytes (or a
// resource of the program);
// file stays closed on any other answer.
halvo_file::Status openRegularFile(QFile &file, const QString &path, qint64 maxBytes);

} // namespace glyphon
