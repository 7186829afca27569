// Owns the role table's model; never reads the database itself: every answer to the page is
// applied when it arrives.
#include "RoleMgmtPage.h"

#include "ColumnFit.h"
#include "CreateRoleDialog.h"
#include "ErrorText.h"
#include "RoleTableModel.h"
#include "SessionManager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace sorvane {

RoleMgmtPage::RoleMgmtPage(SessionManager *manager, QWidget *parent)
    : QWidget(parent), manager(manager), roles(new RoleTableModel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    createButton = new QPushButton(tr("新建角色"), this);
    createButton->setObjectName(QStringLiteral("primary"));
    permButton = new QPushButton(tr("配置权限"), this);
    deleteButton = new QPushButton(tr("删除"), this);
    deleteButton->setObjectName(QStringLiteral("danger"));
    refreshButton = new QPushButton(tr("刷新"), this);
    buttons->addWidget(createButton);
    buttons->addWidget(permButton);
    buttons->addWidget(deleteButton);
    buttons->addWidget(refreshButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    table = new QTableView(card);
    table->setModel(roles);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    ColumnFit::keep(table);
    cardLayout->addWidget(table);
    layout->addWidget(card, 1);

    summary = new QLabel(tr("尚未加载角色"), this);
    summary->setObjectName(QStringLiteral("summary"));
    layout->addWidget(summary);

    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RoleMgmtPage::onSelectionChanged);
    connect(createButton, &QPushButton::clicked, this, &RoleMgmtPage::onCreateRole);
    connect(deleteButton, &QPushButton::clicked, this, &RoleMgmtPage::onDeleteRole);
    connect(permButton, &QPushButton::clicked, this, &RoleMgmtPage::onManagePermissions);
    connect(refreshButton, &QPushButton::clicked, this, &RoleMgmtPage::refresh);

    // Run once here so both buttons start disabled, since nothing is selected yet.
    onSelectionChanged();
}

void RoleMgmtPage::refresh()
{
    requestRoles();
}

// Every time the page is shown the list is requested again, just as a refresh click does.
void RoleMgmtPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    requestRoles();
}

void RoleMgmtPage::requestRoles()
{
    // Without a manager nothing is requested, and the summary keeps its initial text.
    if (manager)
        manager->listRoles(this, [this](const RolesAnswer &answer) { onRolesListed(answer); });
}

int RoleMgmtPage::selectedRow() const
{
    // Single selection makes the first selected row the only one. The bound check guards against a
    // selection left over after the model was refilled.
    const QModelIndexList rows = table->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    return row >= 0 && row < roles->rowCount() ? row : -1;
}

void RoleMgmtPage::onRolesListed(const RolesAnswer &answer)
{
    // On failure the table keeps its previous rows.
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, tr("加载角色"), tr("加载角色列表失败：%1").arg(errorText(answer.outcome)));
        return;
    }
    roles->setRoles(answer.roles);
    summary->setText(tr("共 %1 个角色").arg(roles->rowCount()));
    // setRoles resets the model, so the buttons are re-evaluated against the new rows.
    onSelectionChanged();
}

void RoleMgmtPage::onRoleOpResult(const RoleOpAnswer &answer)
{
    QString opText;
    switch (answer.op) {
    case RoleOp::Create: opText = tr("创建角色"); break;
    case RoleOp::Delete: opText = tr("删除角色"); break;
    case RoleOp::GrantCommand: opText = tr("授权"); break;
    case RoleOp::RevokeCommand: opText = tr("撤权"); break;
    }

    // On failure the message shows answer.detail rather than errorText. A success refreshes the
    // list so the table shows the change.
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, opText, tr("%1失败：%2").arg(opText, answer.detail));
        Q_EMIT statusMessage(tr("%1失败").arg(opText));
        return;
    }
    Q_EMIT statusMessage(tr("%1成功").arg(opText));
    refresh();
}

void RoleMgmtPage::onSelectionChanged()
{
    const int row = selectedRow();
    permButton->setEnabled(row != -1);
    // The row indexes roles() directly because the table uses the model without a sort proxy. -1
    // short-circuits before at(row) is reached.
    deleteButton->setEnabled(row != -1 && !RoleTableModel::isBuiltIn(roles->roles().at(row)));
}

void RoleMgmtPage::onCreateRole()
{
    if (!manager)
        return;
    CreateRoleDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    // Only an empty name is refused here, and any other check is left to the answer of the
    // request.
    if (name.isEmpty()) {
        QMessageBox::warning(this, tr("新建角色"), tr("角色名不能为空。"));
        return;
    }
    Q_EMIT statusMessage(tr("正在创建角色 %1…").arg(name));
    // The status shows progress now, and the outcome arrives in onRoleOpResult.
    manager->createRole(this, name, dialog.description(), dialog.mask(),
                        [this](const RoleOpAnswer &answer) { onRoleOpResult(answer); });
}

void RoleMgmtPage::onDeleteRole()
{
    const int row = selectedRow();
    if (row == -1 || !manager)
        return;
    // The confirmation runs an event loop in which a list answer may refill the table: the role to
    // delete is fixed before it opens.
    const RoleInfo role = roles->roles().at(row);
    const QString roleId = role.roleId;
    const QString roleName = role.roleName;
    // Checked again here and not only through the disabled button.
    if (RoleTableModel::isBuiltIn(role)) {
        QMessageBox::warning(this, tr("删除角色"), tr("内置角色 %1 不允许删除。").arg(roleName));
        return;
    }
    // No is the default button, so Enter does not delete.
    const auto answer = QMessageBox::warning(
        this, tr("删除角色"), tr("确定要删除角色 %1 吗？\n该角色绑定的用户将失去相应权限。").arg(roleName),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        manager->deleteRole(this, roleId, [this](const RoleOpAnswer &done) { onRoleOpResult(done); });
}

void RoleMgmtPage::onManagePermissions()
{
    const int row = selectedRow();
    if (row == -1 || !manager)
        return;
    // The reference is read while the text is built, before the information box starts its event
    // loop.
    const RoleInfo &role = roles->roles().at(row);
    // Only informs and sends no request. The mask shows in uppercase hexadecimal, so 255 becomes
    // 0xFF.
    QMessageBox::information(
        this, tr("配置权限"),
        tr("角色：%1\n\n当前基础权限掩码：0x%2\n\nCMD 级别权限配置需要先从 application.xml 导入应用权限列表，\n"
           "然后在此处为角色分配具体的操作权限。")
            .arg(role.roleName, QString::number(RoleTableModel::baseMask(role), 16).toUpper()));
}

} // namespace sorvane
