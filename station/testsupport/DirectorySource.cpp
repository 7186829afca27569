/*
 * Builds a directory source bound to the test slapd server through its reader account, and stores
 * it through the session manager. Adding a source does not return its id, so storeSource then
 * lists the stored sources and takes the id of the first one with the same name.
 */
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
    const auto saved
        = answerOf<LdapSourceOpAnswer>([&](const QObject *asker, auto done) { m->addLdapSource(asker, s, done); });
    if (!saved || !saved->outcome.ok())
        return 0;
    const auto listed
        = answerOf<LdapSourcesAnswer>([&](const QObject *asker, auto done) { m->loadSources(asker, false, done); });
    if (!listed)
        return 0;
    // The source is matched by name, so a name stored twice gives the first id listed, and no
    // match gives 0.
    for (const LdapSource &stored : listed->sources) {
        if (stored.name == s.name)
            return stored.id;
    }
    return 0;
}

} // namespace sorvane::testing
