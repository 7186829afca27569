// The answers of the directory requests that answer their asker.
#ifndef SORVANE_DIRECTORYANSWERS_H
#define SORVANE_DIRECTORYANSWERS_H

#include "Outcome.h"
#include "SessionTypes.h"

#include <QList>
#include <QString>

namespace sorvane {

// Answer of SessionManager::loadSources; sources never carry a bind password.
struct LdapSourcesAnswer
{
    Outcome outcome;
    QList<LdapSource> sources;
};

enum class LdapSourceOp { Add, Update, Delete };

// Answer of addLdapSource, updateLdapSource and deleteLdapSource.
struct LdapSourceOpAnswer
{
    LdapSourceOp op = LdapSourceOp::Add;
    Outcome outcome;
};

// Answer of testLdapConnection and testSource: detail is the library's message, empty when none.
struct LdapTestAnswer
{
    Outcome outcome;
    QString detail;
};

// Answer of SessionManager::deleteGroupMappings: outcome is the last refusal's, failed how many of
// the ids were refused.
struct MappingsDeleteAnswer
{
    Outcome outcome;
    int failed = 0;
};

// Answer of SessionManager::browseChildren: the entries right below parentDn (empty on a refusal).
struct LdapChildrenAnswer
{
    QString parentDn;
    Outcome outcome;
    QList<LdapTreeNode> nodes;
};

// Answer of SessionManager::searchUsers.
struct LdapSearchAnswer
{
    Outcome outcome;
    QList<LdapEntry> entries;
};

// Answer of SessionManager::importLdapUser: userId names the new local user, empty on a refusal.
struct LdapUserImportAnswer
{
    Outcome outcome;
    QString username;
    QString userId;
};

// Answer of SessionManager::importLdapGroup: how many of the roles the container holds now and how
// many were refused; outcome is the last refusal's, detail names each refused role with its code.
struct LdapGroupImportAnswer
{
    Outcome outcome;
    QString ouDn;
    int mappingOk = 0;
    int mappingFailed = 0;
    QString detail;
};

} // namespace sorvane

#endif // SORVANE_DIRECTORYANSWERS_H
