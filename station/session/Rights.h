// The seven rights of a permission mask as the station shows them: each right's bit from the
// authentication library and its two names, the short one of the session card's chips and the
// new-role dialog's boxes, and the long one that the directory details write out.
#ifndef SORVANE_RIGHTS_H
#define SORVANE_RIGHTS_H

#include <orvik_auth.h>

#include <QCoreApplication>
#include <QString>

#include <iterator>

namespace sorvane {

struct Right
{
    quint32 bit;
    const char *name;
    const char *longName; // null where the details write the short name
};

// In the order of their bits; the names are source texts of the translation context sorvane::Rights.
inline constexpr Right kRights[] = {
    {ORVIK_AUTH_PERM_CREATE, QT_TRANSLATE_NOOP("sorvane::Rights", "创建"), nullptr},
    {ORVIK_AUTH_PERM_READ, QT_TRANSLATE_NOOP("sorvane::Rights", "读取"), nullptr},
    {ORVIK_AUTH_PERM_MODIFY, QT_TRANSLATE_NOOP("sorvane::Rights", "修改"), nullptr},
    {ORVIK_AUTH_PERM_DELETE, QT_TRANSLATE_NOOP("sorvane::Rights", "删除"), nullptr},
    {ORVIK_AUTH_PERM_SIGN, QT_TRANSLATE_NOOP("sorvane::Rights", "签名"),
     QT_TRANSLATE_NOOP("sorvane::Rights", "电子签名")},
    {ORVIK_AUTH_PERM_AUDIT, QT_TRANSLATE_NOOP("sorvane::Rights", "审计"), nullptr},
    {ORVIK_AUTH_PERM_ADMIN, QT_TRANSLATE_NOOP("sorvane::Rights", "管理员"), nullptr},
};
inline constexpr int kRightCount = int(std::size(kRights));

inline QString rightName(const Right &right)
{
    return QCoreApplication::translate("sorvane::Rights", right.name);
}

inline QString rightLongName(const Right &right)
{
    return QCoreApplication::translate("sorvane::Rights", right.longName ? right.longName : right.name);
}

} // namespace sorvane

#endif // SORVANE_RIGHTS_H
