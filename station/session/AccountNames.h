// The names of a new account as the authentication library stores them: whole or not at all, within
// the byte sizes of its fields. The dialogs check them before anything is sent.
#ifndef SORVANE_ACCOUNTNAMES_H
#define SORVANE_ACCOUNTNAMES_H

#include <QString>

namespace sorvane {

// Longest UTF-8 forms the library takes: its field sizes less the NUL.
extern const int kUserNameMaxBytes; // 63
extern const int kFullNameMaxBytes; // 127
extern const int kEmailMaxBytes;    // 127

// The message for the first of the three names whose UTF-8 form is over its limit, naming the field
// and the limit in bytes ("用户名过长：最多 63 字节（现为 70 字节）"); empty when all fit.
QString accountNameTooLong(const QString &username, const QString &fullName = QString(),
                           const QString &email = QString());

} // namespace sorvane

#endif // SORVANE_ACCOUNTNAMES_H
