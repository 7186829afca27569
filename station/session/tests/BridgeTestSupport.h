// Helpers shared by the session bridge tests: waiting for one answer of the manager, and reading
// the audit trail and the installation settings behind the worker's back (it is idle once the
// answer a test waited for has arrived).
#ifndef SORVANE_BRIDGETESTSUPPORT_H
#define SORVANE_BRIDGETESTSUPPORT_H

#include "SessionManager.h"

#include <orvik_audit.h>

#include <QFile>
#include <QSignalSpy>
#include <QString>
#include <QTextStream>
#include <QVariantList>

#include <functional>

namespace sorvane::testing {

// One stored row as the audit library reads it back, with the NULL columns told apart.
struct StoredEvent {
    QString username;
    QString action;
    QString target;
    bool oldNull = false;
    bool newNull = false;
    bool reasonNull = false;
    QString oldValue;
    QString newValue;
    QString reason;
    int eventType = 0;
    int outcome = 0;
};

constexpr int kAnswerWaitMs = 10000;

// Runs op and waits for the first emission of signal; its arguments, empty after a time-out.
template <typename Signal>
QVariantList ask(SessionManager *manager, Signal signal, const std::function<void()> &op)
{
    QSignalSpy spy(manager, signal);
    op();
    if (!spy.wait(kAnswerWaitMs))
        return {};
    return spy.takeFirst();
}

// The whole trail, oldest first; empty when it cannot be read.
inline QList<StoredEvent> storedEvents()
{
    QList<StoredEvent> out;
    orvik_audit_event *rows = nullptr;
    int count = 0;
    if (orvik_audit_query(nullptr, &rows, &count) != 0)
        return out;
    for (int i = count - 1; i >= 0; --i) {
        const orvik_audit_event &r = rows[i];
        StoredEvent e;
        e.username = QString::fromUtf8(r.username);
        e.action = QString::fromUtf8(r.action);
        e.target = QString::fromUtf8(r.target);
        e.oldNull = r.old_value == nullptr;
        e.newNull = r.new_value == nullptr;
        e.reasonNull = r.reason == nullptr;
        e.oldValue = QString::fromUtf8(r.old_value);
        e.newValue = QString::fromUtf8(r.new_value);
        e.reason = QString::fromUtf8(r.reason);
        e.eventType = r.event_type;
        e.outcome = r.outcome;
        out << e;
    }
    orvik_audit_free_events(rows, count);
    return out;
}

// The value of one key of an installation settings file; empty when absent.
inline QString installSetting(const QString &confPath, const QString &key)
{
    QFile conf(confPath);
    if (!conf.open(QIODevice::ReadOnly))
        return QString();
    QTextStream in(&conf);
    const QString prefix = key + QLatin1Char('=');
    for (QString line; in.readLineInto(&line);) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

} // namespace sorvane::testing

#endif // SORVANE_BRIDGETESTSUPPORT_H
