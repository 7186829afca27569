// Byte limits of account names, taken from the library's own record. Fixed literals, not translated,
// like the result texts; keeps no state.
#include "AccountNames.h"

#include <orvik_auth.h>

namespace sorvane {

const int kUserNameMaxBytes = int(sizeof(orvik_auth_user::username)) - 1;
const int kFullNameMaxBytes = int(sizeof(orvik_auth_user::full_name)) - 1;
const int kEmailMaxBytes = int(sizeof(orvik_auth_user::email)) - 1;

QString accountNameTooLong(const QString &username, const QString &fullName, const QString &email)
{
    const struct
    {
        const char *field; // UTF-8
        const QString &text;
        int limit;
    } names[] = {
        {"用户名", username, kUserNameMaxBytes},
        {"姓名", fullName, kFullNameMaxBytes},
        {"邮箱", email, kEmailMaxBytes},
    };
    for (const auto &name : names) {
        const qsizetype bytes = name.text.toUtf8().size();
        if (bytes > name.limit)
            return QStringLiteral("%1过长：最多 %2 字节（现为 %3 字节）")
                .arg(QString::fromUtf8(name.field))
                .arg(name.limit)
                .arg(bytes);
    }
    return QString();
}

} // namespace sorvane
