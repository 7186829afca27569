// Feeds arbitrary bytes to the layout reader as a layout.json and checks its answer: a layout it
// accepts is complete, and a refusal always says why.
#include "LanguagePackLoader.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("layout.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(bytes), qint64(size)) != qint64(size))
            return 0;
    }
    QString error;
    const glyphon::KeyboardLayout layout = glyphon::LanguagePackLoader::loadFromFile(path, &error);
    if (error.isEmpty() && !layout.isValid())
        __builtin_trap(); // accepted, yet incomplete
    if (!error.isEmpty() && layout.isValid())
        __builtin_trap(); // refused, yet handed out
    return 0;
}
