/*
 * Makes the parts the sign-in dialogs share and tags them with the object names and properties the
 * look's style rules match, such as "card", "hint" and "signInSheet". fixSize measures the
 * polished dialog, so it runs once the card and hint are in place.
 */
#include "SignInSheet.h"

#include "Look.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace sorvane::SignInSheet {

void markDialog(QDialog *dialog)
{
    dialog->setProperty("signInSheet", true);
}

void setHintState(QLabel *hint, const QString &state)
{
    setStyleState(hint, "state", state);
}

QLineEdit *passwordField(const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return field;
}

QFrame *card(QVBoxLayout **cardLayout, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    *cardLayout = layout;
    return frame;
}

QLabel *hintLabel(QWidget *parent)
{
    auto *hint = new QLabel(parent);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setAlignment(Qt::AlignCenter);
    return hint;
}

void fixSize(QDialog *dialog, QLabel *hint, int width, int hintLines)
{
    dialog->setFixedWidth(width);
    dialog->ensurePolished();
    hint->ensurePolished();
    // Reserves the hint's height ahead of time: two lines at a 17-pixel line spacing give 38
    // pixels, so a refusal never grows the fixed dialog.
    hint->setMinimumHeight(hintLines * hint->fontMetrics().lineSpacing() + 4);
    // This runs after the hint's minimum is set, so the fixed height includes the reserved hint
    // lines.
    dialog->setFixedHeight(dialog->sizeHint().height());
}

} // namespace sorvane::SignInSheet
