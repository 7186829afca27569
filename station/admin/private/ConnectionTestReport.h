// How the administration console's dialogs report a directory connection test.
#ifndef SORVANE_CONNECTIONTESTREPORT_H
#define SORVANE_CONNECTIONTESTREPORT_H

#include "DirectoryAnswers.h"

#include <functional>

class QString;
class QWidget;

namespace sorvane {

// Gives status the short text of how the test ended ("连接正常" or the code's text), then tells it
// in a message box over dialog, with the server's own detail under a failure's text.
void reportConnectionTest(QWidget *dialog, const LdapTestAnswer &answer,
                          const std::function<void(const QString &)> &status);

} // namespace sorvane

#endif // SORVANE_CONNECTIONTESTREPORT_H
