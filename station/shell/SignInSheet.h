// The parts the station's sign-in dialogs share (sign-in, first-run setup, password change): one
// card of fields under a title, a hint line below it, the same field and button metrics.
#ifndef SORVANE_SIGNINSHEET_H
#define SORVANE_SIGNINSHEET_H

#include <QString>

class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace sorvane::SignInSheet {

// Marks the dialog for the look's sign-in rules: the shared card, field and button metrics and the
// hint line's colours.
void markDialog(QDialog *dialog);
// Shows the hint line in its colour for state: "busy", "filled" (a fill-in that worked) or empty,
// the colour of a refusal.
void setHintState(QLabel *hint, const QString &state);
// Each part is made under the parent it stays with: moved under another parent later, it would be
// styled a second time.
// A field the station treats as a password: masked, no prediction, and served by the on-screen
// keyboard as a password field (no echo on the panel).
QLineEdit *passwordField(const QString &placeholder, QWidget *parent);
// The card that holds the fields, with the layout to put them in.
QFrame *card(QVBoxLayout **cardLayout, QWidget *parent);
// The centred hint line below the card.
QLabel *hintLabel(QWidget *parent);
// Fixes the dialog to width and to the height its contents ask, with room for hintLines lines of hint.
void fixSize(QDialog *dialog, QLabel *hint, int width, int hintLines);

} // namespace sorvane::SignInSheet

#endif // SORVANE_SIGNINSHEET_H
