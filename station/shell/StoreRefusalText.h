// The start-up box's text for a store that does not belong with the others: which store, its file,
// and why the station will not start with it.
#ifndef SORVANE_STOREREFUSALTEXT_H
#define SORVANE_STOREREFUSALTEXT_H

#include "Outcome.h"
#include "SessionTypes.h"

#include <QString>

namespace sorvane {

QString storeRefusalText(const StoreRefusal &refusal);

// The sentence that tells what a chain's opening code means for the station, empty for a code
// that needs none: a chain older than the end its head anchors, or one whose database is gone
// beside its marker.
QString chainOpeningWhy(Library library, int code);

} // namespace sorvane

#endif // SORVANE_STOREREFUSALTEXT_H
