// The answers of the directory requests that answer their asker.
#ifndef SORVANE_DIRECTORYANSWERS_H
#define SORVANE_DIRECTORYANSWERS_H

#include "Outcome.h"
#include "SessionTypes.h"

namespace sorvane {

// Answer of SessionManager::deleteGroupMappings: outcome is the last refusal's, failed how many of
// the ids were refused.
struct MappingsDeleteAnswer
{
    Outcome outcome;
    int failed = 0;
};

} // namespace sorvane

#endif // SORVANE_DIRECTORYANSWERS_H
