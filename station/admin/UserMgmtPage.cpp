// Owns the user table, the last user list and the last role list it was sent, and the row whose
// permission view it asked for.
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

#include <orvik_auth.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvane {

namespace {

constexpr int kColumns = 10;
constexpr int kSourceColumn = 4;
constexpr int kRolesColumn = 5;
constexpr int kActionColumn = 9;
constexpr int kRowHeight = 40;
constexpr int kButtonBatch = 50;
const char *const kTimeFormat = "yyyy-MM-dd HH:mm";

QString statusText(UserStatus status)
{
    switch (status) {
    case UserStatus::Active: return QStringLiteral("正常");
    case UserStatus::Locked: return QStringLiteral("锁定");
    case UserStatus::Disabled: return QStringLiteral("禁用");
    case UserStatus::Expired: return QStringLiteral("过期");
    default: return QStringLiteral("未知");
    }
}

// An active account under a running lockout after failed sign-ins says until when.
QString statusText(const UserInfo &u)
{
    if (u.status == UserStatus::Active && u.lockedUntil.isValid() && u.lockedUntil > QDateTime::currentDateTime())
        return UserMgmtPage::tr("锁定至 %1").arg(u.lockedUntil.toString(QStringLiteral("HH:mm")));
    return statusText(u.status);
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QLatin1String(kTimeFormat)) : UserMgmtPage::tr("从未登录");
}

QString rolesText(const QStringList &names)
{
    return names.isEmpty() ? UserMgmtPage::tr("无") : names.join(QLatin1String(", "));
}

QString userOpLabel(const QString &op)
{
    if (op == QLatin1String("reset"))
        return UserMgmtPage::tr("重置密码");
    if (op == QLatin1String("status"))
        return UserMgmtPage::tr("变更状态");
    if (op == QLatin1String("delete"))
        return UserMgmtPage::tr("删除用户");
    return UserMgmtPage::tr("操作");
}

} // namespace

UserMgmtPage::UserMgmtPage(SessionManager *manager, QWidget *parent)
    : QWidget(parent),
      manager(manager),
      authDbPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("halvo_auth.db"))),
      statusHold(new StatusHold(this))
{
    buildUi();
    connect(statusHold, &StatusHold::show, this, &UserMgmtPage::statusMessage);
    if (manager) {
        connect(manager, &SessionManager::usersListed, this, &UserMgmtPage::onUsersListed);
        connect(manager, &SessionManager::userCreated, this, &UserMgmtPage::onUserCreated);
        connect(manager, &SessionManager::userOpResult, this, &UserMgmtPage::onUserOpResult);
        connect(manager, &SessionManager::userRoleOpResult, this, &UserMgmtPage::onUserRoleOpResult);
        connect(manager, &SessionManager::rolesListed, this, &UserMgmtPage::onRolesListed);
        connect(manager, &SessionManager::groupMappingsDeleted, this, &UserMgmtPage::onGroupMappingsDeleted);
        connect(manager, &SessionManager::permissionsViewed, this, &UserMgmtPage::onPermissionsViewed);
    }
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
    table = new QTableWidget(0, kColumns, card);
    table->setHorizontalHeaderLabels({tr("用户名"), tr("姓名"), tr("邮箱"), tr("类型"), tr("权限来源"),
                                      tr("角色"), tr("状态"), tr("登录次数"), tr("最后登录"), tr("操作")});
    // Contents decide the widths once a list is in (the column fit measures one pass of the event
    // loop later); a header that re-measured on every change would walk all rows at each cell
    // written. The roles column stretches into what the others leave.
    table->horizontalHeader()->setSectionResizeMode(kRolesColumn, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    ColumnFit::keep(table);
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
    connect(table, &QTableWidget::itemSelectionChanged, this, &UserMgmtPage::onSelectionChanged);
    connect(table, &QTableWidget::cellClicked, this, &UserMgmtPage::onCellClicked);
    // Scrolling, and a viewport that grows, bring rows into view that have no button yet.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &UserMgmtPage::ensureActionButtons);
    connect(table->verticalScrollBar(), &QScrollBar::rangeChanged, this, &UserMgmtPage::ensureActionButtons);

    onSelectionChanged();
}

void UserMgmtPage::requestLists()
{
    if (!manager)
        return;
    manager->listUsers();
    requestRoles();
}

void UserMgmtPage::requestRoles()
{
    askedRoleLists.insert(manager->listRoles());
}

void UserMgmtPage::refresh() { requestLists(); }

void UserMgmtPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    requestLists();
}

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
    return row >= 0 && row < rows.size() ? row : -1;
}

int UserMgmtPage::rowOfSameAccount(const QList<UserInfo> &list, const UserInfo &key)
{
    for (int i = 0; i < list.size(); ++i) {
        const UserInfo &u = list.at(i);
        if (key.isGroup ? u.isGroup && u.fullName.compare(key.fullName, Qt::CaseInsensitive) == 0
                        : !u.isGroup && !key.userId.isEmpty() && u.userId == key.userId)
            return i;
    }
    return -1;
}

QString UserMgmtPage::summaryText(const QList<UserInfo> &users)
{
    int groups = 0;
    int userCount = 0;
    int unauthorized = 0;
    QMap<QString, GroupAgg> aggregation;
    for (const UserInfo &u : users) {
        if (u.isGroup) {
            ++groups;
            continue;
        }
        ++userCount;
        if (u.domainUser && u.permissionSource == PermissionSource::None)
            ++unauthorized;
        if (u.groupName.isEmpty())
            continue;
        GroupAgg &agg = aggregation[u.groupName];
        ++agg.memberCount;
        agg.loginTotal += u.loginCount;
        if (u.lastLoginAt.isValid() && (!agg.latestLogin.isValid() || u.lastLoginAt > agg.latestLogin))
            agg.latestLogin = u.lastLoginAt;
    }
    QString text = tr("共 %1 个用户").arg(userCount);
    if (groups > 0)
        text += tr("，已授权 %1 个组").arg(groups);
    if (unauthorized > 0)
        text += tr("，其中 %1 个域用户尚无授权（不能登录）").arg(unauthorized);
    for (auto it = aggregation.cbegin(); it != aggregation.cend(); ++it) {
        text += QLatin1Char('\n')
                + tr("%1：%2 人 · 累计登录 %3 次 · 最近登录 %4")
                      .arg(it.key())
                      .arg(it->memberCount)
                      .arg(it->loginTotal)
                      .arg(timeText(it->latestLogin));
    }
    return text;
}

void UserMgmtPage::fillRow(int row, const UserInfo &u)
{
    const QString dash = QStringLiteral("\u2014");
    const QString cells[kColumns] = {
        u.username,
        u.fullName,
        u.email,
        u.isGroup ? tr("组") : u.domainUser ? tr("域用户") : tr("本地"),
        QString(),
        rolesText(u.roleNames),
        u.isGroup ? dash : statusText(u),
        u.isGroup ? dash : QString::number(u.loginCount),
        u.isGroup ? dash : timeText(u.lastLoginAt),
        QString(),
    };
    for (int column = 0; column < kColumns; ++column)
        table->setItem(row, column, new QTableWidgetItem(cells[column]));

    QTableWidgetItem *source = table->item(row, kSourceColumn);
    switch (u.permissionSource) {
    case PermissionSource::OwnRoles:
        source->setText(tr("个人配置"));
        source->setToolTip(tr("该用户配了个人角色，组映射对他不生效"));
        break;
    case PermissionSource::ContainerGrant:
        if (u.isGroup) {
            source->setText(tr("组授权"));
            source->setToolTip(u.includeSubtree ? tr("该容器及其全部子容器里命中的人共用这套角色")
                                                : tr("仅直接挂在该容器下的人使用这套角色（子容器不继承）"));
        } else {
            source->setText(tr("组 · %1").arg(u.groupName));
            source->setToolTip(tr("继承自组 %1（已忽略更上层容器的配置）").arg(u.groupName));
        }
        break;
    case PermissionSource::None:
        source->setText(tr("无授权"));
        source->setToolTip(u.domainUser
                               ? tr("不在任何已授权的组下，也没单独配过角色：域密码正确也会被拒绝登录")
                               : tr("没有分配任何角色：能登录，但没有任何可用功能"));
        source->setForeground(QBrush(QColor(QStringLiteral("#b3261e"))));
        break;
    default:
        if (u.domainUser)
            source->setToolTip(tr("未能取得权限来源"));
        break;
    }

}

void UserMgmtPage::createActionButton(int row)
{
    const UserInfo &u = rows.at(row);
    QPushButton *action;
    if (u.isGroup) {
        action = new QPushButton(tr("撤销授权"), table);
        action->setObjectName(QStringLiteral("danger"));
        connect(action, &QPushButton::clicked, this, [this, row] { onRevokeGroup(row); });
    } else {
        action = new QPushButton(tr("查看权限"), table);
        connect(action, &QPushButton::clicked, this, [this, row] { onViewPermissions(row); });
    }
    table->setCellWidget(row, kActionColumn, action);
}

void UserMgmtPage::ensureActionButtons()
{
    if (rows.isEmpty())
        return;
    // The cell buttons of the rows in view (and a first batch before the table is laid out): one
    // button per row of a list of thousands would cost seconds to create and to replace.
    const int first = std::max(0, table->rowAt(0));
    int last = table->rowAt(table->viewport()->height() - 1);
    if (last < 0)
        last = int(rows.size()) - 1;
    last = std::min(int(rows.size()) - 1, std::max(last, first + kButtonBatch - 1));
    for (int row = first; row <= last; ++row) {
        if (!table->cellWidget(row, kActionColumn))
            createActionButton(row);
    }
}

void UserMgmtPage::onUsersListed(int code, const QList<UserInfo> &users)
{
    // A refused list says nothing about the users: the rows shown stay.
    if (code != 0) {
        statusHold->outcome(tr("加载用户列表失败：%1").arg(authErrorText(code)));
        return;
    }
    // The selection follows the account, never the row number: after a reload another user may sit
    // on the selected row.
    const int before = selectedRow();
    const UserInfo selectedAccount = before >= 0 ? rows.at(before) : UserInfo();

    const QSignalBlocker quiet(table);
    table->setUpdatesEnabled(false);
    table->clearSelection();
    table->setCurrentItem(nullptr);
    table->setRowCount(0); // drops the items and the cell buttons of the previous list
    rows = users;
    table->setRowCount(int(rows.size()));
    // Every row is 40 px high through the header's default size: sizing 10 000 rows one by one
    // would relayout the header once per row.
    for (int i = 0; i < rows.size(); ++i)
        fillRow(i, rows.at(i));
    ensureActionButtons();
    if (before >= 0) {
        const int after = rowOfSameAccount(rows, selectedAccount);
        if (after >= 0)
            table->selectRow(after);
    }
    table->setUpdatesEnabled(true);

    summary->setText(summaryText(rows));
    onSelectionChanged();
    const auto userRows = std::count_if(rows.cbegin(), rows.cend(), [](const UserInfo &u) { return !u.isGroup; });
    statusHold->note(tr("用户列表已刷新，共 %1 个").arg(qlonglong(userRows)));
}

void UserMgmtPage::onSelectionChanged()
{
    const int row = selectedRow();
    bool enabled = false;
    bool active = false;
    if (row >= 0 && !rows.at(row).isGroup) {
        const UserInfo &u = rows.at(row);
        active = u.status == UserStatus::Active;
        enabled = !(manager && manager->username() == u.username);
    }
    for (QPushButton *b : {assignButton, resetButton, toggleButton, deleteButton})
        b->setEnabled(enabled);
    toggleButton->setText(active ? tr("禁用") : tr("启用"));
}

void UserMgmtPage::onRolesListed(int code, const QList<RoleInfo> &roles, qulonglong ticket)
{
    if (!askedRoleLists.remove(ticket))
        return;
    if (code != 0) {
        QMessageBox::warning(this, tr("加载角色"), tr("加载角色列表失败：%1").arg(authErrorText(code)));
        return;
    }
    roleCache = roles;
    Q_EMIT rolesLoaded(roles);
}

void UserMgmtPage::onCellClicked(int row, int column)
{
    if (column == kActionColumn)
        table->setCurrentCell(row, 0);
}

void UserMgmtPage::onCreateUser()
{
    if (!manager)
        return;
    CreateUserDialog dialog(roleCache, this);
    connect(this, &UserMgmtPage::rolesLoaded, &dialog, &CreateUserDialog::setRoles);
    requestRoles();
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString refusal = dialog.refusal();
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, tr("新建用户"), refusal);
        return;
    }
    const QString username = dialog.username();
    Q_EMIT statusMessage(tr("正在创建用户 %1…").arg(username));
    manager->createUser(username, dialog.fullName(), dialog.email(), dialog.roleId());
}

void UserMgmtPage::onUserCreated(int code, const QString &username, const QString &userId,
                                 const QString &tempPassword, bool roleRequested, int roleCode)
{
    Q_UNUSED(userId)
    if (code != 0) {
        QMessageBox::warning(this, tr("创建失败"), tr("创建用户失败：%1").arg(authErrorText(code)));
        statusHold->outcome(tr("创建用户失败（错误码 %1）").arg(code));
        return;
    }
    // The one place the initial password is shown; the text dies with the box.
    const QString created = tr("用户 %1 已创建。\n初始密码：%2\n请告知用户首次登录后立即修改密码。").arg(username, tempPassword);
    if (!roleRequested) {
        QMessageBox::information(this, tr("创建成功"), created);
        statusHold->outcome(tr("用户 %1 已创建").arg(username));
    } else if (roleCode != 0) {
        QMessageBox::warning(this, tr("用户已创建，但角色分配失败"),
                             created
                                 + tr("\n角色分配失败（错误码 %1）。\n该用户目前没有任何权限，请选中他点「分配角色」重试，或删除后重建。")
                                       .arg(roleCode));
        statusHold->outcome(tr("用户 %1 已创建，但角色分配失败（错误码 %2）").arg(username).arg(roleCode));
    } else {
        QMessageBox::information(this, tr("创建成功"), created + tr("\n角色已一并分配。"));
        statusHold->outcome(tr("用户 %1 已创建并分配角色").arg(username));
    }
    requestLists();
}

void UserMgmtPage::onResetPassword()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    const UserInfo u = rows.at(row);
    const auto answer = QMessageBox::question(
        this, tr("重置密码"),
        tr("确定要将用户 %1 的密码重置为默认初始密码吗？\n重置后该用户需在下次登录时修改密码。").arg(u.username),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        manager->resetUserPassword(u.userId);
}

void UserMgmtPage::onToggleStatus()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    const UserInfo &u = rows.at(row);
    manager->setUserStatus(u.userId, u.status == UserStatus::Active ? UserStatus::Disabled : UserStatus::Active);
}

void UserMgmtPage::onDeleteUser()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    const UserInfo u = rows.at(row);
    const auto answer = QMessageBox::warning(
        this, tr("删除用户"),
        tr("确定要删除用户 %1 吗？\n这是软删除：账户将无法登录，但审计记录会保留。").arg(u.username),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        manager->deleteUser(u.userId);
}

void UserMgmtPage::onUserOpResult(const QString &op, const QString &userId, int code)
{
    Q_UNUSED(userId)
    const QString label = userOpLabel(op);
    if (code != 0) {
        QMessageBox::warning(this, label, tr("%1失败：%2").arg(label, authErrorText(code)));
        statusHold->outcome(tr("%1失败（错误码 %2）").arg(label).arg(code));
        return;
    }
    statusHold->outcome(tr("%1成功").arg(label));
    requestLists();
}

void UserMgmtPage::onAssignRole()
{
    const int row = selectedRow();
    if (row < 0 || !manager)
        return;
    const UserInfo u = rows.at(row);
    requestRoles();
    AssignRolesDialog dialog(u, roleCache, this);
    connect(this, &UserMgmtPage::rolesLoaded, &dialog, &AssignRolesDialog::setRoles);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList assign = dialog.toAssign();
    const QStringList revoke = dialog.toRevoke();
    if (assign.isEmpty() && revoke.isEmpty())
        return;
    for (const QString &id : assign)
        manager->assignUserRole(u.userId, id);
    for (const QString &id : revoke)
        manager->revokeUserRole(u.userId, id);
    Q_EMIT statusMessage(tr("正在更新用户 %1 的角色…").arg(u.username));
}

void UserMgmtPage::onUserRoleOpResult(const QString &op, int code, const QString &detail)
{
    const QString label = op == QLatin1String("assign") ? tr("分配角色") : tr("撤销角色");
    if (code != 0) {
        QMessageBox::warning(this, label, tr("%1失败：%2").arg(label, detail));
        statusHold->outcome(tr("%1失败").arg(label));
        return;
    }
    statusHold->outcome(tr("%1成功").arg(label));
    scheduleRefresh();
}

void UserMgmtPage::onRevokeGroup(int userIndex)
{
    if (userIndex < 0 || userIndex >= rows.size() || !manager || !rows.at(userIndex).isGroup)
        return;
    const UserInfo g = rows.at(userIndex);
    const QString text =
        tr("确定要撤销对下列容器的组授权吗？\n\n容器：%1\n角色：%2\n范围：%3\n\n"
           "撤销后，挂在这个容器（%4）下的人不再从组映射拿到权限；\n"
           "已经登进来过的仍在用户表里，下次登录若没有任何授权就会被拒。")
            .arg(g.fullName, rolesText(g.roleNames), g.includeSubtree ? tr("含子容器") : tr("仅本容器"),
                 g.username);
    const auto answer = QMessageBox::warning(this, tr("撤销组授权"), text, QMessageBox::Yes | QMessageBox::No,
                                             QMessageBox::No);
    if (answer == QMessageBox::Yes)
        manager->deleteGroupMappings(g.mappingIds);
}

void UserMgmtPage::onGroupMappingsDeleted(int code, int failed)
{
    if (code == 0) {
        statusHold->outcome(tr("组授权已撤销"));
    } else if (failed < 1) {
        QMessageBox::warning(this, tr("撤销组授权"), tr("撤销失败：%1").arg(authErrorText(code)));
    } else {
        QMessageBox::warning(this, tr("撤销组授权"),
                             tr("撤销未完成：%1 条映射没能删掉（错误码 %2）。\n"
                                "只要还剩一条，这个组就仍在向下放权——刷新后若那一行还在，请重试。")
                                 .arg(failed)
                                 .arg(code));
    }
    scheduleRefresh();
}

void UserMgmtPage::onManageSources()
{
    if (!manager)
        return;
    LdapSourceDialog dialog(manager, this);
    connect(&dialog, &LdapSourceDialog::statusMessage, this, &UserMgmtPage::statusMessage);
    dialog.exec();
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
    if (userIndex < 0 || userIndex >= rows.size() || !manager)
        return;
    permissionsAsked = rows.at(userIndex);
    manager->viewPermissions(authDbPath, permissionsAsked->userId);
}

void UserMgmtPage::onPermissionsViewed(int code, const QString &userId, const EffectivePermissions &perms)
{
    if (!permissionsAsked || permissionsAsked->userId != userId)
        return; // not asked for here, or asked again for another row since
    const UserInfo u = *permissionsAsked;
    permissionsAsked.reset();
    if (code != 0) {
        QMessageBox::warning(this, PermissionViewDialog::titleFor(u), tr("查看权限失败：%1").arg(authErrorText(code)));
        return;
    }
    if (!perms.ok) {
        QMessageBox::warning(this, tr("数据库错误"),
                             (perms.openFailed ? tr("无法打开认证数据库：%1") : tr("读取认证数据库失败：%1"))
                                 .arg(perms.error));
        return;
    }
    if (perms.roleIds.isEmpty()) {
        QMessageBox::information(this, PermissionViewDialog::titleFor(u), PermissionViewDialog::noOwnRolesText(u));
        return;
    }
    PermissionViewDialog dialog(u, perms, this);
    dialog.exec();
}

} // namespace sorvane
