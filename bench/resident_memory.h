// Resident memory of this process, as the benchmarks that weigh a load compare it.
#ifndef RESIDENT_MEMORY_H
#define RESIDENT_MEMORY_H

#include <QByteArray>
#include <QFile>
#include <QString>

// VmRSS of this process in KiB, or -1 when it cannot be read.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

#endif
