// RegularFile — the descriptor the bounded reader opened is handed to QFile, which owns it from then;
// the program's own resources are opened as they are.
#include "RegularFile.h"

namespace glyphon {

halvo_file::Status openRegularFile(QFile &file, const QString &path, qint64 maxBytes)
{
    file.close();
    if (path.isEmpty() || maxBytes < 0)
        return halvo_file::kNotRegular;
    // Built-in packs live in the program's resources: no file system object behind them.
    if (path.startsWith(QLatin1Char(':'))) {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return halvo_file::kMissing;
        if (file.size() <= maxBytes)
            return halvo_file::kOk;
        file.close();
        return halvo_file::kTooLarge;
    }
#ifdef _WIN32
    const QByteArray native = path.toUtf8();
#else
    const QByteArray native = QFile::encodeName(path);
#endif
    int fd = -1;
    uint64_t size = 0;
    const halvo_file::Status opened = halvo_file::open_regular(native.constData(), uint64_t(maxBytes), &fd, &size);
    if (opened != halvo_file::kOk)
        return opened;
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        halvo_file::close_fd(fd);
        return halvo_file::kReadFailed;
    }
    return halvo_file::kOk;
}

} // namespace glyphon
