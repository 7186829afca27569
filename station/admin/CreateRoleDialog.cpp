// Owns the fields of the dialog; the base rights are offered in two rows of check boxes.
#include "CreateRoleDialog.h"

#include "OkCancelButtons.h"
#include "Rights.h"
#include "TouchRows.h"

#include <orvik_auth.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// The base rights are offered in two rows of check boxes; the second starts here.
constexpr int kFirstRowRights = 4;

} // namespace

// Builds the name and description fields above one check box per base right, each kept with its
// bit so mask() can read the choice back.
CreateRoleDialog::CreateRoleDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("新建角色"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    nameEdit = new QLineEdit(this);
    nameEdit->setPlaceholderText(tr("必填，唯一"));
    descriptionEdit = new QPlainTextEdit(this);
    descriptionEdit->setMaximumHeight(80);
    descriptionEdit->setPlaceholderText(tr("可选"));
    form->addRow(tr("角色名"), nameEdit);
    form->addRow(tr("描述"), descriptionEdit);
    form->addRow(new QLabel(tr("基础权限"), this));
    layout->addLayout(form);

    auto *rightsBox = new QWidget(this);
    auto *rightsLayout = new QVBoxLayout(rightsBox);
    rightsLayout->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout *row = nullptr;
    for (int i = 0; i < kRightCount; ++i) {
        if (i == 0 || i == kFirstRowRights) {
            if (row)
                row->addStretch(1);
            row = new QHBoxLayout;
            rightsLayout->addLayout(row);
        }
        auto *box = new TouchCheckBox(rightName(kRights[i]), rightsBox);
        // Only the box whose bit is ORVIK_AUTH_PERM_READ starts checked.
        box->setChecked(kRights[i].bit == ORVIK_AUTH_PERM_READ);
        row->addWidget(box);
        rights.append({box, kRights[i].bit});
    }
    row->addStretch(1);
    layout->addWidget(rightsBox);

    addOkCancelButtons(this, layout);
}

QString CreateRoleDialog::name() const
{
    // Trimmed, so a name typed with leading or trailing spaces is sent without them.
    return nameEdit->text().trimmed();
}

QString CreateRoleDialog::description() const
{
    return descriptionEdit->toPlainText().trimmed();
}

quint32 CreateRoleDialog::mask() const
{
    // ORs together the bits of every checked box; with none checked the mask is 0.
    quint32 mask = 0;
    for (const auto &[box, bit] : rights) {
        if (box->isChecked())
            mask |= bit;
    }
    return mask;
}

} // namespace sorvane
