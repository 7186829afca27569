// A signed-in administrator on fresh files: the libraries on a temporary directory through the real
// session manager, the first administrator created and signed in.
#ifndef SORVANE_ADMINSESSION_H
#define SORVANE_ADMINSESSION_H

#include "SessionManager.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace sorvane::testing {

class AdminSession
{
public:
    ~AdminSession();

    // False when any step failed.
    bool start();
    bool signIn();
    void signOut();
    // Waits until every request posted so far is answered: answers come in the order of requests.
    void settle();

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    // Runs one statement on the authentication database behind the idle worker; the error text,
    // empty on success.
    QString sql(const QString &statement) const;

    QTemporaryDir dir;
    std::unique_ptr<SessionManager> manager;
};

} // namespace sorvane::testing

#endif // SORVANE_ADMINSESSION_H
