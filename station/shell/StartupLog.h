// Start-up's log: one line on standard error per event, "[halvo] " first, no levels. Never given a
// secret.
#ifndef SORVANE_STARTUPLOG_H
#define SORVANE_STARTUPLOG_H

#include <QByteArray>

#include <cstdio>

namespace sorvane {

inline void startupLog(const QByteArray &text)
{
    const QByteArray line = QByteArrayLiteral("[halvo] ") + text + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace sorvane

#endif // SORVANE_STARTUPLOG_H
