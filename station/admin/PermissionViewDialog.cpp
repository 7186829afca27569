// Builds the view once from the answer it is given; it reads nothing itself.
#include "PermissionViewDialog.h"

#include "TouchRows.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace sorvane {

PermissionViewDialog::PermissionViewDialog(const UserInfo &u, const EffectivePermissions &perms, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(titleFor(u));
    setMinimumSize(600, 400);
    auto *layout = new QVBoxLayout(this);
    QString header = tr("用户：<b>%1</b><br>角色：%2")
                         .arg(u.username.toHtmlEscaped(), perms.roleNames.join(QLatin1String(", ")).toHtmlEscaped());
    // Only the first matching source line is added: a container grant in perms comes before the
    // user's own-roles flag, which comes before a group name.
    if (perms.source == PermissionSource::ContainerGrant)
        header += tr("<br>权限来源：组 <b>%1</b>（以上角色来自该组的授权）").arg(perms.grantName.toHtmlEscaped());
    else if (u.domainUser && u.permissionSource == PermissionSource::OwnRoles)
        header += tr("<br>权限来源：个人配置（他所属容器的组映射对他不生效）");
    else if (!u.groupName.isEmpty())
        header += tr("<br>权限来源：组 <b>%1</b>（继承的角色不在下表里）").arg(u.groupName.toHtmlEscaped());
    auto *headerLabel = new QLabel(header, this);
    headerLabel->setTextFormat(Qt::RichText);
    layout->addWidget(headerLabel);

    // Filled once and never changed: the widget's own items serve.
    auto *cmdTable = new QTableWidget(int(perms.granted.size()), 3, this);
    cmdTable->setHorizontalHeaderLabels({tr("CMD ID"), tr("CMD 名称"), tr("应用")});
    cmdTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cmdTable->setAlternatingRowColors(true);
    cmdTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    cmdTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    cmdTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    cmdTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    cmdTable->verticalHeader()->hide();
    fitRowsToTouch(cmdTable);
    for (int i = 0; i < perms.granted.size(); ++i) {
        const CmdInfo &cmd = perms.granted.at(i);
        cmdTable->setItem(i, 0, new QTableWidgetItem(cmd.cmdId));
        // Falls back to the command id so that no name cell is blank.
        cmdTable->setItem(i, 1, new QTableWidgetItem(cmd.cmdName.isEmpty() ? cmd.cmdId : cmd.cmdName));
        cmdTable->setItem(i, 2, new QTableWidgetItem(cmd.appName));
    }
    layout->addWidget(cmdTable, 1);
    auto *footer
        = new QLabel(tr("共 %1 个 CMD 权限（总计 %2 个）").arg(perms.granted.size()).arg(perms.active.size()), this);
    footer->setObjectName(QStringLiteral("summary"));
    layout->addWidget(footer);
    auto *close = new QPushButton(tr("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

QString PermissionViewDialog::titleFor(const UserInfo &u)
{
    return tr("用户权限 - %1").arg(u.username);
}

// Branches are tried in order: a group name, then a domain user whose source is set but unknown
// here, then a domain user with no source, then any other user.
QString PermissionViewDialog::noOwnRolesText(const UserInfo &u)
{
    if (!u.groupName.isEmpty())
        return tr("用户：%1\n个人角色：无\n权限来源：组 %2（生效的那一层）\n\n"
                  "该用户能执行哪些指令，取决于配置在组 %2 上的角色；本面板只统计个人角色，不含继承部分。")
            .arg(u.username, u.groupName);
    if (u.domainUser && u.permissionSource != PermissionSource::None)
        return tr("用户：%1\n权限来源：未能取得\n\n"
                  "个人角色表里没有任何记录，权限来源也没查出来，无法判断他能不能登录，请重新刷新列表后再看。")
            .arg(u.username);
    if (u.domainUser)
        return tr("用户：%1\n权限来源：无\n\n他既不在任何已授权的组下，也没单独配过角色，即使域密码正确也会被本系统拒登。")
            .arg(u.username);
    return tr("用户：%1\n角色：无\n\n该用户没有分配任何角色，因此没有任何权限。").arg(u.username);
}

} // namespace sorvane
