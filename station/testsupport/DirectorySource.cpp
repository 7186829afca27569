#include "DirectorySource.h"

#include "BridgeTestSupport.h"

#include <QList>

namespace sorvane::testing {

LdapSource readerSource(const halvo::testing::SlapdFixture &server, const QString &name)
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

int storeSource(SessionManager *m, const LdapSource &s)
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
