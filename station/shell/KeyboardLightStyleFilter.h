// Gives the on-screen keyboard the station's light look in place of its own dark one: every time the
// keyboard panel ("glyphonPanel") or one of its menus (property "glyphonOwned") is shown, the sheet
// the library set on it is dropped, so that the look's keyboard rules apply; a sheet of the widget's
// own would outweigh them. Installed on the application; holds no state and never consumes an event.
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
