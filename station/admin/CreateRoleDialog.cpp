// Owns the fields of the dialog; the base rights are offered in two rows of check boxes.
#include "CreateRoleDialog.h"

#include "OkCancelButtons.h"

#include <orvik_auth.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <iterator>

namespace sorvane {

namespace {

// The base rights offered, in the order of the two rows of check boxes.
struct BaseRight {
    const char *name;
    quint32 bit;
};
const BaseRight kBaseRights[] = {
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "创建"), ORVIK_AUTH_PERM_CREATE},
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "读取"), ORVIK_AUTH_PERM_READ},
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "修改"), ORVIK_AUTH_PERM_MODIFY},
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "删除"), ORVIK_AUTH_PERM_DELETE},
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "签名"), ORVIK_AUTH_PERM_SIGN},
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "审计"), ORVIK_AUTH_PERM_AUDIT},
    {QT_TRANSLATE_NOOP("sorvane::CreateRoleDialog", "管理员"), ORVIK_AUTH_PERM_ADMIN},
};
constexpr int kFirstRowRights = 4;

} // namespace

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
    for (int i = 0; i < int(std::size(kBaseRights)); ++i) {
        if (i == 0 || i == kFirstRowRights) {
            if (row)
                row->addStretch(1);
            row = new QHBoxLayout;
            rightsLayout->addLayout(row);
        }
        auto *box = new QCheckBox(tr(kBaseRights[i].name), rightsBox);
        box->setChecked(kBaseRights[i].bit == ORVIK_AUTH_PERM_READ);
        row->addWidget(box);
        rights.append({box, kBaseRights[i].bit});
    }
    row->addStretch(1);
    layout->addWidget(rightsBox);

    addOkCancelButtons(this, layout);
}

QString CreateRoleDialog::name() const
{
    return nameEdit->text().trimmed();
}

QString CreateRoleDialog::description() const
{
    return descriptionEdit->toPlainText().trimmed();
}

quint32 CreateRoleDialog::mask() const
{
    quint32 mask = 0;
    for (const auto &[box, bit] : rights) {
        if (box->isChecked())
            mask |= bit;
    }
    return mask;
}

} // namespace sorvane
