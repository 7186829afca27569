// The station's names: the product's, which its windows show, and the program's, under which the
// program files its settings and its command permissions are declared and checked.
#ifndef SORVANE_PRODUCTNAME_H
#define SORVANE_PRODUCTNAME_H

#include <QCoreApplication>
#include <QString>

namespace sorvane {

inline constexpr char kProductName[] = QT_TRANSLATE_NOOP("sorvane::ProductName", "UV-Vis 分光光度计");
inline constexpr char kProgramName[] = "halvo_station";

// The product's name as the windows show it, through the translation.
inline QString productName()
{
    return QCoreApplication::translate("sorvane::ProductName", kProductName);
}

} // namespace sorvane

#endif // SORVANE_PRODUCTNAME_H
