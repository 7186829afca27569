// The station's one fixed light look, independent of the system theme: the Fusion style, the
// application font, a fixed palette and the one style sheet of the program, both in the colours of
// LookColours.h. Its rules select object names (card, title, hint, primary, danger, ...), window
// classes and dynamic properties that pages and dialogs set on their widgets; no widget carries a
// sheet of its own.
#ifndef SORVANE_LOOK_H
#define SORVANE_LOOK_H

#include <QString>
#include <QVariant>

class QApplication;
class QWidget;

namespace sorvane {

// Sets the style, then the font, then the palette, then the global style sheet.
void applyLook(QApplication *application);
// The global style sheet that applyLook sets.
QString globalStyleSheet();
// Sets the dynamic property by which the sheet tells a widget's state ([state="busy"]) and, when it
// changed, polishes the widget again so that the rules for the new value apply.
void setStyleState(QWidget *widget, const char *property, const QVariant &value);

} // namespace sorvane

#endif // SORVANE_LOOK_H
