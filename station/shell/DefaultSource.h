// The one directory source that a new installation brings along, described by six keys of the
// station's settings and their TLS key. Written by the main thread through the authentication
// library's own start-up export, which protects the administrator password; a source with the same
// name or server keeps it out. Once the database holds the password protected, the settings file
// is rewritten without it. Reports on standard error and never stops start-up; never logs a value
// but the name.
#ifndef SORVANE_DEFAULTSOURCE_H
#define SORVANE_DEFAULTSOURCE_H

#include "StationSettings.h"

#include <QString>

namespace sorvane {

enum class DefaultSourceOutcome {
    NotConfigured, // none of the six keys set
    Incomplete,    // some keys missing, or a template without exactly one %s
    Inserted,
    AlreadyThere, // a source with the same name or server exists
    Failed,       // the database, the key or the statement failed
};

DefaultSourceOutcome ensureDefaultSource(const QString &authDbPath, const StationSettings &settings);

} // namespace sorvane

#endif // SORVANE_DEFAULTSOURCE_H
