// Writes a built dictionary in one piece: the bytes go to a temporary file beside the target,
// which replaces the target only once everything is written, so a failed or interrupted build
// never leaves a half-written dictionary where the keyboard would read it.
#pragma once

#include "BuildError.h"

#include <QByteArray>
#include <QString>

namespace packbuild {

bool writeOutputFile(const QString &path, const QByteArray &bytes, BuildError *error);

} // namespace packbuild
