// Owns the fields and the role choice; the names are checked against the library's field sizes
// before the page may send them.
#include "CreateUserDialog.h"

#include "AccountNames.h"
#include "OkCancelButtons.h"
#include "RoleListModel.h"
#include "TouchRows.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace sorvane {

// roleModel is made in the initializer list because setRoles, called last, reads the combo's
// choice and refills that model.
CreateUserDialog::CreateUserDialog(const QList<RoleInfo> &roles, QWidget *parent)
    : QDialog(parent), roleModel(new RoleListModel(this))
{
    setWindowTitle(tr("新建用户"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    nameEdit = new QLineEdit(this);
    nameEdit->setPlaceholderText(tr("必填，唯一"));
    fullNameEdit = new QLineEdit(this);
    emailEdit = new QLineEdit(this);
    emailEdit->setPlaceholderText(tr("可选"));
    // These are keyboard hints only; nothing here checks the form of the address.
    emailEdit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
    roleCombo = new QComboBox(this);
    fitRowsToTouch(roleCombo);
    form->addRow(tr("用户名"), nameEdit);
    form->addRow(tr("姓名"), fullNameEdit);
    form->addRow(tr("邮箱"), emailEdit);
    form->addRow(tr("角色"), roleCombo);
    layout->addLayout(form);
    auto *hint = new QLabel(tr("每个新用户都会得到一个只属于自己的初始密码，创建成功后只显示这一次；"
                               "它 72 小时内有效，只能登录一次，首次登录必须修改。"),
                            this);
    hint->setWordWrap(true);
    hint->setObjectName(QStringLiteral("summary"));
    layout->addWidget(hint);
    addOkCancelButtons(this, layout);

    roleModel->setNoRoleText(tr("（不分配角色）"));
    roleCombo->setModel(roleModel);
    setRoles(roles);
}

QString CreateUserDialog::username() const
{
    return nameEdit->text().trimmed();
}

QString CreateUserDialog::fullName() const
{
    return fullNameEdit->text().trimmed();
}

QString CreateUserDialog::email() const
{
    return emailEdit->text().trimmed();
}

QString CreateUserDialog::roleId() const
{
    // The id is the current row's RoleListModel::RoleIdRole data as a string; what the no-role row
    // yields is up to RoleListModel.
    return roleCombo->currentData(RoleListModel::RoleIdRole).toString();
}

QString CreateUserDialog::refusal() const
{
    // An empty user name is refused first; otherwise the answer is whatever accountNameTooLong
    // gives for the trimmed user name, full name and email.
    if (username().isEmpty())
        return tr("用户名不能为空。");
    // The library stores the names whole or not at all: one that does not fit is named here.
    return accountNameTooLong(username(), fullName(), email());
}

void CreateUserDialog::setRoles(const QList<RoleInfo> &roles)
{
    // The choice is read before the model is replaced, so refreshing the role list keeps the same
    // role selected while it still exists.
    const QString chosen = roleId();
    roleModel->setRoles(roles);
    const int row = roleModel->rowOf(chosen);
    // When rowOf finds no row (below 0), the choice falls back to row 0.
    roleCombo->setCurrentIndex(row >= 0 ? row : 0);
}

} // namespace sorvane
