#include "StationHistory.h"

#include <QFileInfo>

#include <orvik_audit.h>
#include <orvik_integrity.h>

#include <cstdint>
#include <optional>

namespace sorvane {

namespace {

// The file's records as its library counts them, read-only; nullopt when the file is missing or
// the count cannot be read.
template<typename Count>
std::optional<int64_t> countOf(const QString &path, Count count)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    int64_t n = 0;
    if (count(path.toUtf8().constData(), &n) != 0)
        return std::nullopt;
    return n;
}

std::optional<int64_t> eventsIn(const QString &path, const char *username = nullptr, const char *action = nullptr)
{
    orvik_audit_filter filter{};
    filter.username = username;
    filter.action = action;
    filter.event_type = -1;
    filter.outcome = -1;
    return countOf(path, [&filter](const char *file, int64_t *n) { return orvik_audit_count_file(file, &filter, n); });
}

std::optional<int64_t> chainRecordsIn(const QString &path)
{
    return countOf(path, orvik_integrity_count_file);
}

} // namespace

StationRecords recordsOfUse(const QString &auditDb, const QString &auditChainDb, const QString &measurementChainDb)
{
    // Events that start-up itself writes before anybody can sign in: the permission declaration
    // imported under the station's own name, and the installation's identity. A new installation
    // whose setup was cancelled has them.
    const std::optional<int64_t> events = eventsIn(auditDb);
    const std::optional<int64_t> imports = eventsIn(auditDb, "system", "APP_PERM_IMPORT");
    const std::optional<int64_t> identities = eventsIn(auditDb, "system", kInstallationAction);
    const bool eventsRead = events && imports && identities;
    if (eventsRead && *events - *imports - *identities > 0)
        return StationRecords::AuditTrail;
    // A chain that seals more than its first record and the start-up's events has lost rows that
    // were written in use, or the trail's database itself.
    const std::optional<int64_t> sealed = chainRecordsIn(auditChainDb);
    if (sealed && *sealed - 1 > (eventsRead ? *events : 0))
        return StationRecords::AuditTrail;
    const std::optional<int64_t> measured = chainRecordsIn(measurementChainDb);
    if (measured && *measured > 1)
        return StationRecords::MeasurementChain;
    return StationRecords::None;
}

bool databaseAbsent(const QString &path)
{
    const QFileInfo file(path);
    return !file.exists() || (file.isFile() && file.size() == 0);
}

} // namespace sorvane
