// The station's one fixed light look, independent of the system theme: the Fusion style, the
// application font, a fixed palette and the global style sheet whose object names (card, title,
// hint, primary, danger, ...) pages and dialogs set on their widgets.
#ifndef SORVANE_LOOK_H
#define SORVANE_LOOK_H

#include <QString>

class QApplication;

namespace sorvane {

// Sets the style, then the font, then the palette, then the global style sheet.
void applyLook(QApplication *application);
// The global style sheet that applyLook sets.
QString globalStyleSheet();

} // namespace sorvane

#endif // SORVANE_LOOK_H
