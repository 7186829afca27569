// The directory: LDAP sources, connection tests, browsing, search and details, the import of
// persons and the grants of containers. Each runs on the worker thread and answers its request;
// every change the library accepted is written to the audit trail, reads write nothing. No bind
// password reaches a row, a log line or an answer.
#ifndef SORVANE_DIRECTORYWORK_H
#define SORVANE_DIRECTORYWORK_H

#include "DirectoryAnswers.h"
#include "SecretText.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sorvane {

class AuthWorker;

class DirectoryWork
{
public:
    explicit DirectoryWork(AuthWorker &worker) : core(worker) {}
    DirectoryWork(const DirectoryWork &) = delete;
    DirectoryWork &operator=(const DirectoryWork &) = delete;

    LdapSourcesAnswer loadSources(bool onlyActive);
    // Adds (Add) or rewrites (Update) a source and writes its event on success. The bind password
    // travels beside the source; the source's own field is ignored.
    LdapSourceOpAnswer saveSource(LdapSourceOp op, const LdapSource &s, const SecretText &adminPassword);
    LdapSourceOpAnswer deleteLdapSource(int sourceId);
    LdapTestAnswer testLdapConnection(const QString &serverUri, bool useTls, const QString &adminBindDn,
                                      const SecretText &adminPassword, int timeoutSeconds);
    LdapTestAnswer testSource(int sourceId);
    LdapDetails loadDetails(int sourceId, const QString &dn, const QString &username, bool isUser);
    LdapGroupDetails ldapGroupDetails(int sourceId, const QString &ouDn);
    LdapChildrenAnswer browseChildren(int sourceId, const QString &parentDn);
    LdapSearchAnswer searchUsers(int sourceId, const QString &keyword, int maxResults);
    LdapUserImportAnswer importLdapUser(int sourceId, const LdapEntry &entry, const QString &roleName);
    // Grants the roles one by one; a refused role does not stop the ones after it.
    LdapGroupImportAnswer importLdapGroup(int sourceId, const QString &ouDn, const QStringList &roleNames,
                                          bool recursive);
    // Deletes the grants one by one; a refused id does not stop the ones after it.
    MappingsDeleteAnswer deleteGroupMappings(const QList<int> &mappingIds);

private:
    AuthWorker &core;
};

} // namespace sorvane

#endif // SORVANE_DIRECTORYWORK_H
