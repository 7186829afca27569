// A directory source that reads the project's private slapd through its reader account, stored
// through the real session manager.
#ifndef SORVANE_DIRECTORYSOURCE_H
#define SORVANE_DIRECTORYSOURCE_H

#include "SessionManager.h"
#include "SessionTypes.h"
#include "SlapdFixture.h"

#include <QString>

namespace sorvane::testing {

// A source over the whole test directory, bound as the reader account.
LdapSource readerSource(const halvo::testing::SlapdFixture &server, const QString &name);

// Stores the source and answers its new id; 0 when the store or the list failed.
int storeSource(SessionManager *m, const LdapSource &s);

} // namespace sorvane::testing

#endif // SORVANE_DIRECTORYSOURCE_H
