// Helpers of the directory dialog and model tests: a directory source that reads the project's
// private slapd through its reader account, stored through the real session manager.
#ifndef SORVANE_DIRECTORYTESTSUPPORT_H
#define SORVANE_DIRECTORYTESTSUPPORT_H

#include "BridgeTestSupport.h"
#include "SessionManager.h"
#include "SlapdFixture.h"

#include <QList>
#include <QString>

namespace sorvane::testing {

// A source over the whole test directory, bound as the reader account.
inline LdapSource readerSource(const halvo::testing::SlapdFixture &server, const QString &name)
{
    LdapSource s;
    s.name = name;
    s.serverUri = QString::fromStdString(server.ldapUri());
    s.baseDn = QString::fromLatin1(halvo::testing::SlapdFixture::kSuffix);
    s.adminBindDn = QString::fromLatin1(halvo::testing::SlapdFixture::kReaderDn);
    s.adminPassword = QString::fromLatin1(halvo::testing::SlapdFixture::kReaderPassword);
    s.timeoutSeconds = 5;
    return s;
}

// Stores the source and answers its new id; 0 when the store or the list failed.
inline int storeSource(SessionManager *m, const LdapSource &s)
{
    if (ask(m, &SessionManager::ldapSourceSaved, [&] { m->addLdapSource(s); }).value(1) != 0)
        return 0;
    const QVariantList listed = ask(m, &SessionManager::sourcesLoaded, [&] { m->loadSources(false); });
    for (const LdapSource &stored : listed.value(1).value<QList<LdapSource>>()) {
        if (stored.name == s.name)
            return stored.id;
    }
    return 0;
}

} // namespace sorvane::testing

#endif // SORVANE_DIRECTORYTESTSUPPORT_H
