// KeyboardManager — the library's entry point: follows the focus of the whole program and serves
// its editable fields with the keyboard panel.
#pragma once

#include <QObject>

namespace glyphon {

class KeyboardManager : public QObject {
    Q_OBJECT

public:
    // The keyboard mode of a text field; Automatic is resolved from the field before use.
    enum InputMode { Automatic = 0, Text = 1, Password = 2, Email = 3, Uri = 4, Numeric = 5, Search = 6 };
    Q_ENUM(InputMode)
};

}  // namespace glyphon
