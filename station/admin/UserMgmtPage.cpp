// Owns the user table's model, the last role list it asked for and was sent, and the row whose
// permission view it asked for; the dialogs and the action cell's buttons have classes of their own.
#include "UserMgmtPage.h"

#include "AssignRolesDialog.h"
#include "ColumnFit.h"
#include "CreateUserDialog.h"
#include "EffectivePermissions.h"
#include "ErrorText.h"
#include "ImportDomainUserDialog.h"
#include "LdapSourceDialog.h"
#include "PermissionViewDialog.h"
#include "SessionManager.h"
#include "StatusHold.h"
#include "UserActionDelegate.h"
#include "UserTableModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// Every row's height, set once as the vertical header's default size.
constexpr int kRowHeight = 40;

QString userOpLabel(UserOp op)
{
    switch (op) {
    case UserOp::Reset: return UserMgmtPage::tr("重置密码");
    case UserOp::Status: return UserMgmtPage::tr("变更状态");
    case UserOp::Delete: return UserMgmtPage::tr("删除用户");
    }
    // Reached only by a value outside the three cases, which gets a generic label.
    return UserMgmtPage::tr("操作");
}

} // namespace

// The model exists before buildUi runs, because buildUi sets it on the table.
UserMgmtPage::UserMgmtPage(SessionManager *manager, QWidget *parent)
    : QWidget(parent), manager(manager), users(new UserTableModel(this)), statusHold(new StatusHold(this))
{
    buildUi();
    // Messages the holder decides to show leave the page through its own statusMessage signal.
    connect(statusHold, &StatusHold::show, this, &UserMgmtPage::statusMessage);
    if (manager) {}
}

void UserMgmtPage::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *firstRow = new QHBoxLayout;
    firstRow->setSpacing(8);
    createButton = new QPushButton(tr("新建用户"), this);
    createButton->setObjectName(QStringLiteral("primary"));
    importButton = new QPushButton(tr("从域导入用户…"), this);
    sourcesButton = new QPushButton(tr("域源管理"), this);
    refreshButton = new QPushButton(tr("刷新"), this);
    firstRow->addWidget(createButton);
    firstRow->addWidget(importButton);
    firstRow->addWidget(sourcesButton);
    firstRow->addStretch(1);
    firstRow->addWidget(refreshButton);
    layout->addLayout(firstRow);

    auto *secondRow = new QHBoxLayout;
    secondRow->setSpacing(8);
    assignButton = new QPushButton(tr("分配角色"), this);
    resetButton = new QPushButton(tr("重置密码"), this);
    toggleButton = new QPushButton(tr("禁用"), this);
    deleteButton = new QPushButton(tr("删除"), this);
    deleteButton->setObjectName(QStringLiteral("danger"));
    secondRow->addWidget(assignButton);
    secondRow->addWidget(resetButton);
    secondRow->addWidget(toggleButton);
    secondRow->addWidget(deleteButton);
    secondRow->addStretch(1);
    layout->addLayout(secondRow);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    table = new QTableView(card);
    // The model must be set before the column fit and the action delegate are attached and before
    // the selection model is connected below: the delegate connects to the model's reset when it
    // is built, and the view makes its selection model in setModel.
    table->setModel(users);
    // Contents decide the widths once a list is in (the column fit measures one pass of the event
    // loop later); a header that re-measured on every change would walk all rows each time. The
    // roles column stretches into what the others leave.
    table->horizontalHeader()->setSectionResizeMode(UserTableModel::RolesColumn, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    ColumnFit::keep(table);
    // The delegate is parented to the table and lives as long as it; its clicked signal carries
    // the row of the pressed button.
    UserActionDelegate *actions = UserActionDelegate::keep(table);
    cardLayout->addWidget(table);
    layout->addWidget(card, 1);

    summary = new QLabel(tr("尚未加载用户"), this);
    summary->setObjectName(QStringLiteral("summary"));
    layout->addWidget(summary, 0);

    connect(createButton, &QPushButton::clicked, this, &UserMgmtPage::onCreateUser);
    connect(importButton, &QPushButton::clicked, this, &UserMgmtPage::onImportFromDomain);
    connect(sourcesButton, &QPushButton::clicked, this, &UserMgmtPage::onManageSources);
    connect(refreshButton, &QPushButton::clicked, this, &UserMgmtPage::refresh);
    connect(resetButton, &QPushButton::clicked, this, &UserMgmtPage::onResetPassword);
    connect(toggleButton, &QPushButton::clicked, this, &UserMgmtPage::onToggleStatus);
    connect(deleteButton, &QPushButton::clicked, this, &UserMgmtPage::onDeleteUser);
    connect(assignButton, &QPushButton::clicked, this, &UserMgmtPage::onAssignRole);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &UserMgmtPage::onSelectionChanged);
    connect(actions, &UserActionDelegate::clicked, this, &UserMgmtPage::onActionClicked);

    // Run once with nothing selected, so the four row buttons start disabled.
    onSelectionChanged();
}

void UserMgmtPage::requestLists()
{
    // Without a manager the page asks for nothing and the table stays as built.
    if (!manager)
        return;
    // Users and roles are asked for separately; each answer is applied when it comes, in whatever
    // order.
    manager->listUsers(this, [this](const UsersAnswer &answer) { onUsersListed(answer); });
    requestRoles();
}

// Callers must make sure a manager is set: unlike requestLists, this does not check.
void UserMgmtPage::requestRoles()
{
    manager->listRoles(this, [this](const RolesAnswer &answer) { onRolesListed(answer); });
}

void UserMgmtPage::refresh()
{
    requestLists();
}

void UserMgmtPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Every time the tab becomes visible the lists are asked for again.
    requestLists();
}

// Coalesces reload requests: while one is queued, further calls add nothing, and the queued one
// runs on the next pass of the event loop. Several role answers that land in one pass thus cause a
// single reload.
void UserMgmtPage::scheduleRefresh()
{
    if (refreshPending)
        return;
    refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending = false;
        requestLists();
    });
}

int UserMgmtPage::selectedRow() const
{
    const QItemSelectionModel *selection = table->selectionModel();
    if (!selection)
        return -1;
    const QModelIndexList selected = selection->selectedRows(0);
    if (selected.isEmpty())
        return -1;
    const int row = selected.first().row();
    // The range check keeps a stale row number from reaching users(), which has no row past the
    // current list.
    return row >= 0 && row < users->rowCount() ? row : -1;
}

void UserMgmtPage::onUsersListed(const UsersAnswer &answer)
{
    // A refused list says nothing about the users: the rows shown stay.
    if (!answer.outcome.ok()) {
        statusHold->outcome(tr("加载用户列表失败：%1").arg(errorText(answer.outcome)));
        return;
    }
    // The selection follows the account, never the row number: after a reload another user may sit
    // on the selected row.
    const int before = selectedRow();
    // A copy, since setUsers below replaces the list a reference would point into.
    const UserInfo selectedAccount = before >= 0 ? users->users().at(before) : UserInfo();

    // Turning updates off around the reset and the reselection lets the table repaint once instead
    // of after each step.
    table->setUpdatesEnabled(false);
    // Every row is 40 px high through the header's default size: sizing 10 000 rows one by one
    // would relayout the header once per row.
    users->setUsers(answer.users);
    if (before >= 0) {
        // The model reset clears the selection; the same account is looked up in the new list and
        // selected again, or the selection stays empty when the account is gone.
        const int after = users->rowOfSameAccount(selectedAccount);
        if (after >= 0)
            table->selectRow(after);
    }
    table->setUpdatesEnabled(true);

    summary->setText(users->summary());
    // Called directly so the buttons follow the new rows, since the selected account's status may
    // have changed even where the row did not.
    onSelectionChanged();
    statusHold->note(tr("用户列表已刷新，共 %1 个").arg(users->userCount()));
}

void UserMgmtPage::onSelectionChanged()
{
    const int row = selectedRow();
    bool enabled = false;
    bool active = false;
    // Group rows, no selection and the signed-in user's own row leave the four buttons disabled.
    if (row >= 0 && !users->users().at(row).isGroup) {
        const UserInfo &u = users->users().at(row);
        active = u.status == UserStatus::Active;
        // The signed-in administrator cannot act on their own account here: the row's username
        // matches the manager's.
        enabled = !(manager && manager->username() == u.username);
    }
    for (QPushButton *b : {assignButton, resetButton, toggleButton, deleteButton})
        b->setEnabled(enabled);
    // The toggle offers the opposite of the current state: active accounts get the disable label,
    // any other status the enable label.
    toggleButton->setText(active ? tr("禁用") : tr("启用"));
}

void UserMgmtPage::onRolesListed(const RolesAnswer &answer)
{
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, tr("加载角色"), tr("加载角色列表失败：%1").arg(errorText(answer.outcome)));
        return;
    }
    // The cache seeds dialogs opened later; the signal refills any that are open now.
    roleCache = answer.roles;
    Q_EMIT rolesLoaded(answer.roles);
}

void UserMgmtPage::onActionClicked(int row)
{
    // The row comes from a button that may belong to a list already replaced, so it is checked
    // against the current rows.
    if (row < 0 || row >= users->rowCount())
        return;
    if (users->actionAt(row) == UserTableModel::RevokeGrant)
        onRevokeGroup(row);
    else
        onViewPermissions(row);
}

void UserMgmtPage::onCreateUser()
{
    if (!manager)
        return;
    // The dialog starts from the cached roles; the connection made next and the fresh request let
    // it refill if the answer arrives while it is open, and the connection ends with the dialog on
    // the stack.
    CreateUserDialog dialog(roleCache, this);
    connect(this, &UserMgmtPage::rolesLoaded, &dialog, &CreateUserDialog::setRoles);
    // Asked only after connecting, so the dialog is already listening when the answer comes.
    requestRoles();
    if (dialog.exec() != QDialog::Accepted)
        return;
    // An accepted dialog can still hold a refusal text, which is shown instead of sending
    // anything.
    const QString refusal = dialog.refusal();
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, tr("新建用户"), refusal);
        return;
    }
    const QString username = dialog.username();
    Q_EMIT statusMessage(tr("正在创建用户 %1…").arg(username));
    // The role id goes with the create request; the answer says whether a role was asked for and
    // how that went.
    manager->createUser(this, username, dialog.fullName(), dialog.email(), dialog.roleId(),
                        [this](const UserCreatedAnswer &answer) { onUserCreated(answer); });
}

// Three outcomes follow a created account: no role asked for, the role assignment refused, or both
// done; the password box is shown in each, with the role failure added as a warning.
void UserMgmtPage::onUserCreated(const UserCreatedAnswer &answer)
{
    const QString &username = answer.username;
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, tr("创建失败"), tr("创建用户失败：%1").arg(errorText(answer.outcome)));
        statusHold->outcome(tr("创建用户失败（错误码 %1）").arg(answer.outcome.code));
        return;
    }
    // The one place the account's password is shown; the text dies with the box.
    const QString created = tr("用户 %1 已创建。\n初始密码：%2\n此密码只属于该用户，只显示这一次，72 "
                               "小时内有效，只能登录一次。\n请告知用户首次登录后立即修改密码。")
                                .arg(username, answer.tempPassword);
    const int roleCode = answer.roleOutcome.code;
    if (!answer.roleRequested) {
        QMessageBox::information(this, tr("创建成功"), created);
        statusHold->outcome(tr("用户 %1 已创建").arg(username));
    } else if (!answer.roleOutcome.ok()) {
        QMessageBox::warning(
            this, tr("用户已创建，但角色分配失败"),
            created
                + tr("\n角色分配失败（错误码 %1）。\n该用户目前没有任何权限，请选中他点「分配角色」重试，或删除后重建。")
                      .arg(roleCode));
        statusHold->outcome(tr("用户 %1 已创建，但角色分配失败（错误码 %2）").arg(username).arg(roleCode));
    } else {
        QMessageBox::information(this, tr("创建成功"), created + tr("\n角色已一并分配。"));
        statusHold->outcome(tr("用户 %1 已创建并分配角色").arg(username));
    }
    // Reloads after every successful create, also when only the role step failed, since the
    // account exists either way.
    requestLists();
}

void UserMgmtPage::onResetPassword()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    // A copy, since the confirmation box runs its own event loop and a list answer arriving
    // meanwhile would replace the rows.
    const UserInfo u = users->users().at(row);
    const auto answer
        = QMessageBox::question(this, tr("重置密码"),
                                tr("确定要重置用户 %1 的密码吗？\n系统将为该用户生成一个新的初始密码，只显示一次；"
                                   "重置后该用户需在下次登录时修改密码。")
                                    .arg(u.username),
                                QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        manager->resetUserPassword(this, u.userId, [this](const UserOpAnswer &done) { onUserOpResult(done); });
}

void UserMgmtPage::onToggleStatus()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    const UserInfo &u = users->users().at(row);
    // Active accounts are disabled; any other status, locked or expired included, is set to
    // active.
    manager->setUserStatus(this, u.userId, u.status == UserStatus::Active ? UserStatus::Disabled : UserStatus::Active,
                           [this](const UserOpAnswer &answer) { onUserOpResult(answer); });
}

void UserMgmtPage::onDeleteUser()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    // Copied for the same reason as in onResetPassword; No is the default button, so Enter keeps
    // the user.
    const UserInfo u = users->users().at(row);
    const auto answer = QMessageBox::warning(
        this, tr("删除用户"),
        tr("确定要删除用户 %1 吗？\n这是软删除：账户将无法登录，但审计记录会保留。").arg(u.username),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        manager->deleteUser(this, u.userId, [this](const UserOpAnswer &done) { onUserOpResult(done); });
}

void UserMgmtPage::onUserOpResult(const UserOpAnswer &answer)
{
    const QString label = userOpLabel(answer.op);
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, label, tr("%1失败：%2").arg(label, errorText(answer.outcome)));
        statusHold->outcome(tr("%1失败（错误码 %2）").arg(label).arg(answer.outcome.code));
        return;
    }
    // The one place a reset account's new password is shown; the text dies with the box.
    if (!answer.tempPassword.isEmpty()) {
        // The answer carries only the user id; a key with just that id finds the row, and the id
        // itself is shown when the account is no longer listed.
        UserInfo account;
        account.userId = answer.userId;
        const int row = users->rowOfSameAccount(account);
        const QString name = row >= 0 ? users->users().at(row).username : answer.userId;
        QMessageBox::information(this, tr("重置成功"),
                                 tr("用户 %1 的密码已重置。\n新的初始密码：%2\n此密码只属于该用户，只显示这一次，72 "
                                    "小时内有效，只能登录一次。\n请告知用户登录后立即修改密码。")
                                     .arg(name, answer.tempPassword));
    }
    statusHold->outcome(tr("%1成功").arg(label));
    // Unlike role changes, each user operation reloads at once rather than through
    // scheduleRefresh.
    requestLists();
}

void UserMgmtPage::onAssignRole()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    const UserInfo u = users->users().at(row);
    // The request goes out before the dialog opens; until its answer comes the dialog shows the
    // cached roles.
    requestRoles();
    AssignRolesDialog dialog(u, roleCache, this);
    connect(this, &UserMgmtPage::rolesLoaded, &dialog, &AssignRolesDialog::setRoles);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList assign = dialog.toAssign();
    const QStringList revoke = dialog.toRevoke();
    // Nothing changed means nothing is sent.
    if (assign.isEmpty() && revoke.isEmpty())
        return;
    const auto done = [this](const UserRoleOpAnswer &answer) { onUserRoleOpResult(answer); };
    // One request per role, assigns sent first and revokes after; each answer comes back on its
    // own to onUserRoleOpResult, so every refused role shows its own warning.
    for (const QString &id : assign)
        manager->assignUserRole(this, u.userId, id, done);
    for (const QString &id : revoke)
        manager->revokeUserRole(this, u.userId, id, done);
    Q_EMIT statusMessage(tr("正在更新用户 %1 的角色…").arg(u.username));
}

void UserMgmtPage::onUserRoleOpResult(const UserRoleOpAnswer &answer)
{
    const QString label = answer.op == UserRoleOp::Assign ? tr("分配角色") : tr("撤销角色");
    if (!answer.outcome.ok()) {
        // Failures show the answer's detail text, not the outcome's error text.
        QMessageBox::warning(this, label, tr("%1失败：%2").arg(label, answer.detail));
        statusHold->outcome(tr("%1失败").arg(label));
        return;
    }
    statusHold->outcome(tr("%1成功").arg(label));
    // Deferred so that the answers of one batch of role changes share a reload.
    scheduleRefresh();
}

void UserMgmtPage::onRevokeGroup(int userIndex)
{
    // Only group rows can be revoked; a stale or non-group row is ignored.
    if (userIndex < 0 || userIndex >= users->rowCount() || !manager || !users->users().at(userIndex).isGroup)
        return;
    const UserInfo g = users->users().at(userIndex);
    // The roles text is taken from the table cell, so the box names the same roles the row shows.
    const QString roles = users->index(userIndex, UserTableModel::RolesColumn).data().toString();
    const QString text = tr("确定要撤销对下列容器的组授权吗？\n\n容器：%1\n角色：%2\n范围：%3\n\n"
                            "撤销后，挂在这个容器（%4）下的人不再从组映射拿到权限；\n"
                            "已经登进来过的仍在用户表里，下次登录若没有任何授权就会被拒。")
                             .arg(g.fullName, roles, g.includeSubtree ? tr("含子容器") : tr("仅本容器"), g.username);
    const auto answer
        = QMessageBox::warning(this, tr("撤销组授权"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // All mapping ids of the row go in one request; the answer counts how many could not be
    // deleted.
    if (answer == QMessageBox::Yes)
        manager->deleteGroupMappings(this, g.mappingIds,
                                     [this](const MappingsDeleteAnswer &a) { onGroupMappingsDeleted(a); });
}

void UserMgmtPage::onGroupMappingsDeleted(const MappingsDeleteAnswer &answer)
{
    const int failed = answer.failed;
    // Success only writes the status line; a refused outcome with no failed count shows the error,
    // and one with a count means part of the mappings stay, so the group still hands out rights.
    if (answer.outcome.ok()) {
        statusHold->outcome(tr("组授权已撤销"));
    } else if (failed < 1) {
        QMessageBox::warning(this, tr("撤销组授权"), tr("撤销失败：%1").arg(errorText(answer.outcome)));
    } else {
        QMessageBox::warning(this, tr("撤销组授权"),
                             tr("撤销未完成：%1 条映射没能删掉（错误码 %2）。\n"
                                "只要还剩一条，这个组就仍在向下放权——刷新后若那一行还在，请重试。")
                                 .arg(failed)
                                 .arg(answer.outcome.code));
    }
    // Reloads in every case, so the table shows which grants are still in place.
    scheduleRefresh();
}

void UserMgmtPage::onManageSources()
{
    if (!manager)
        return;
    LdapSourceDialog dialog(manager, this);
    connect(&dialog, &LdapSourceDialog::statusMessage, this, &UserMgmtPage::statusMessage);
    dialog.exec();
    // Source changes alter no row, so the page only reports them and does not reload.
    if (dialog.sourcesChanged())
        statusHold->outcome(tr("域源配置已更新"));
}

void UserMgmtPage::onImportFromDomain()
{
    if (!manager)
        return;
    ImportDomainUserDialog dialog(manager, this);
    connect(&dialog, &ImportDomainUserDialog::statusMessage, this, &UserMgmtPage::statusMessage);
    dialog.exec();
    // Container grants alone change no row of this page; an imported user adds one.
    if (dialog.importedAny)
        requestLists();
}

void UserMgmtPage::onViewPermissions(int userIndex)
{
    if (userIndex < 0 || userIndex >= users->rowCount() || !manager)
        return;
    const UserInfo u = users->users().at(userIndex);
    // The row's data is captured by value, so the answer is shown against the user as it was when
    // asked, whatever the table holds by then.
    manager->viewPermissions(this, u.userId,
                             [this, u](const PermissionsAnswer &answer) { showPermissions(u, answer); });
}

void UserMgmtPage::showPermissions(UserInfo u, const PermissionsAnswer &answer)
{
    const EffectivePermissions &perms = answer.perms;
    // What the library's rule answers now outweighs what the list said when it was read.
    if (perms.source != PermissionSource::Undetermined) {
        // Done before the outcome checks, so even the failure boxes take their title from the
        // updated source.
        u.permissionSource = perms.source;
        u.groupName = perms.grantName;
    }
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, PermissionViewDialog::titleFor(u),
                             tr("查看权限失败：%1").arg(errorText(answer.outcome)));
        return;
    }
    if (!perms.ok) {
        QMessageBox::warning(this, tr("数据库错误"), tr("读取认证数据库失败：%1").arg(perms.error));
        return;
    }
    // No role ids means a plain information box with the view dialog's text rather than the dialog
    // itself.
    if (perms.roleIds.isEmpty()) {
        QMessageBox::information(this, PermissionViewDialog::titleFor(u), PermissionViewDialog::noOwnRolesText(u));
        return;
    }
    PermissionViewDialog dialog(u, perms, this);
    dialog.exec();
}

} // namespace sorvane
