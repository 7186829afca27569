// The OK and Cancel buttons at the foot of the administration console's dialogs.
#ifndef SORVANE_OKCANCELBUTTONS_H
#define SORVANE_OKCANCELBUTTONS_H

class QBoxLayout;
class QDialog;
class QDialogButtonBox;

namespace sorvane {

// Adds the buttons to layout: they accept and reject dialog, and Return and keypad Enter press OK
// wherever the focus is (see DefaultButton). Owned by dialog.
QDialogButtonBox *addOkCancelButtons(QDialog *dialog, QBoxLayout *layout);

} // namespace sorvane

#endif // SORVANE_OKCANCELBUTTONS_H
