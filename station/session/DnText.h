// Reading the parts of a directory entry's distinguished name for display.
#ifndef SORVANE_DNTEXT_H
#define SORVANE_DNTEXT_H

#include <QString>

namespace sorvane {

// The value of a DN's first attribute, its escapes read: "CN=Lee\, Ann,OU=QC" gives "Lee, Ann",
// "\2C" a comma, "\C3\A9" an "é". The value runs from the first "=" to the first comma or plus
// sign that is not escaped; a DN without "=" gives its first component whole. Blanks are kept.
QString firstRdnValue(const QString &dn);

} // namespace sorvane

#endif // SORVANE_DNTEXT_H
