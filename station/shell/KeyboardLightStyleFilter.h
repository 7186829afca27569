// Replaces the on-screen keyboard's own dark look with the station's light one: every time the
// keyboard panel ("glyphonPanel") or one of its menus (property "glyphonOwned") is shown, it gets the
// light sheet. Installed on the application; holds no state and never consumes an event.
#ifndef SORVANE_KEYBOARDLIGHTSTYLEFILTER_H
#define SORVANE_KEYBOARDLIGHTSTYLEFILTER_H

#include <QObject>

namespace sorvane {

class KeyboardLightStyleFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace sorvane

#endif // SORVANE_KEYBOARDLIGHTSTYLEFILTER_H
