// Owns the role list with its ticks and the ids the user held when the dialog opened; the
// difference is taken against those, whatever lists arrive meanwhile.
#include "AssignRolesDialog.h"

#include "OkCancelButtons.h"
#include "RoleListModel.h"
#include "TouchRows.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace sorvane {

AssignRolesDialog::AssignRolesDialog(const UserInfo &user, const QList<RoleInfo> &roles, QWidget *parent)
    : QDialog(parent), roleModel(new RoleListModel(this))
{
    // Turns the user's role names into ids through the first role in roles with that name; a name
    // with no matching role adds nothing to held.
    for (const QString &name : user.roleNames) {
        for (const RoleInfo &role : roles) {
            if (role.roleName == name) {
                held << role.roleId;
                break;
            }
        }
    }

    setWindowTitle(tr("分配角色 - %1").arg(user.username));
    setMinimumWidth(400);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("请选择要分配给用户的角色："), this));
    auto *list = new QListView(this);
    list->setObjectName(QStringLiteral("picker"));
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    fitRowsToTouch(list);
    layout->addWidget(list);
    addOkCancelButtons(this, layout);

    // Ticks are applied from held after setRoles, so the dialog opens showing what the user holds.
    roleModel->setCheckable(true);
    roleModel->setRoles(roles);
    roleModel->tick(held);
    list->setModel(roleModel);
}

void AssignRolesDialog::setRoles(const QList<RoleInfo> &roles)
{
    // Replaces the list shown; held keeps its opening value, so toAssign and toRevoke still
    // compare against the state at opening.
    roleModel->setRoles(roles);
}

QStringList AssignRolesDialog::toAssign() const
{
    QStringList ids;
    // A ticked id counts only if the user did not hold it at opening.
    for (const QString &id : roleModel->tickedIds()) {
        if (!held.contains(id))
            ids << id;
    }
    return ids;
}

QStringList AssignRolesDialog::toRevoke() const
{
    const QStringList ticked = roleModel->tickedIds();
    QStringList ids;
    // Each id held at opening that is no longer ticked is to be revoked.
    for (const QString &id : held) {
        if (!ticked.contains(id))
            ids << id;
    }
    return ids;
}

} // namespace sorvane
