/*
 * Adds an Ok/Cancel button box to the layout, wiring Ok to accept and Cancel to reject, passes Ok
 * to DefaultButton::keep, and returns the box.
 */
#include "OkCancelButtons.h"

#include "DefaultButton.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace sorvane {

QDialogButtonBox *addOkCancelButtons(QDialog *dialog, QBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    DefaultButton::keep(dialog, buttons->button(QDialogButtonBox::Ok));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

} // namespace sorvane
