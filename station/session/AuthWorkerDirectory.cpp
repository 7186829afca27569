// The worker's directory requests: sources, browsing, search, details, import and container grants.
#include "AuthWorker.h"

namespace sorvane {

// Directory sources, browsing, import and container grants.

void AuthWorker::doLoadSources(bool)
{
    // Every directory request in this file answers at once with kNotAvailable and an empty result;
    // its arguments, such as the flag here, are left unused.
    answer("emitSourcesLoaded", Q_ARG(int, kNotAvailable),
           Q_ARG(QList<sorvane::LdapSource>, QList<LdapSource>()));
}

void AuthWorker::doAddLdapSource(const LdapSource &)
{
    // The three source edits share one signal and are told apart only by the operation text:
    // "add", "update" or "delete".
    answer("emitLdapSourceSaved", Q_ARG(QString, QStringLiteral("add")), Q_ARG(int, kNotAvailable));
}

void AuthWorker::doUpdateLdapSource(const LdapSource &)
{
    answer("emitLdapSourceSaved", Q_ARG(QString, QStringLiteral("update")), Q_ARG(int, kNotAvailable));
}

void AuthWorker::doDeleteLdapSource(int)
{
    answer("emitLdapSourceSaved", Q_ARG(QString, QStringLiteral("delete")), Q_ARG(int, kNotAvailable));
}

void AuthWorker::doTestLdapConnection(const QString &, const QString &, const QString &, int)
{
    answer("emitLdapConnTested", Q_ARG(int, kNotAvailable), Q_ARG(QString, QString()));
}

void AuthWorker::doTestSource(int)
{
    answer("emitSourceTested", Q_ARG(int, kNotAvailable), Q_ARG(QString, QString()));
}

void AuthWorker::doBrowseChildren(qulonglong requestId, int, const QString &parentDn)
{
    // The request id and parent DN are echoed back so the receiver can match this empty answer to
    // the tree node that asked for it.
    answer("emitChildrenReady", Q_ARG(qulonglong, requestId), Q_ARG(QString, parentDn),
           Q_ARG(int, kNotAvailable), Q_ARG(QList<sorvane::LdapTreeNode>, QList<LdapTreeNode>()));
}

void AuthWorker::doSearchUsers(int, const QString &, int)
{
    answer("emitSearchReady", Q_ARG(int, kNotAvailable), Q_ARG(QList<sorvane::LdapEntry>, QList<LdapEntry>()));
}

void AuthWorker::doLoadDetails(qulonglong requestId, int, const QString &dn, const QString &, bool)
{
    // Only the request id, the code and the entry's DN are set; every other field of the details
    // keeps its default.
    LdapDetails result;
    result.requestId = requestId;
    result.code = kNotAvailable;
    result.entry.dn = dn;
    answer("emitDetailsReady", Q_ARG(sorvane::LdapDetails, result));
}

void AuthWorker::doImportLdapUser(int, const LdapEntry &entry, const QString &)
{
    // The entry's username is echoed so the answer names the account the import was asked for.
    answer("emitLdapUserImported", Q_ARG(int, kNotAvailable), Q_ARG(QString, entry.username),
           Q_ARG(QString, QString()));
}

void AuthWorker::doImportLdapGroup(int, const QString &ouDn, const QStringList &, bool)
{
    // The group DN is echoed with two zero counts and an empty message.
    answer("emitLdapGroupImported", Q_ARG(int, kNotAvailable), Q_ARG(QString, ouDn), Q_ARG(int, 0),
           Q_ARG(int, 0), Q_ARG(QString, QString()));
}

void AuthWorker::doLdapGroupDetails(qulonglong requestId, int, const QString &ouDn)
{
    LdapGroupDetails result;
    result.requestId = requestId;
    result.code = kNotAvailable;
    result.ouDn = ouDn;
    answer("emitLdapGroupDetails", Q_ARG(sorvane::LdapGroupDetails, result));
}

void AuthWorker::doDeleteGroupMappings(const QString &)
{
    // Answered with a zero count beside the code.
    answer("emitGroupMappingsDeleted", Q_ARG(int, kNotAvailable), Q_ARG(int, 0));
}

} // namespace sorvane
