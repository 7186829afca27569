// The role choice for one user: every role of the list its opener hands it, with a check box, those
// the user holds ticked. It sends nothing; the user page sends the difference once it was accepted.
#ifndef SORVANE_ASSIGNROLESDIALOG_H
#define SORVANE_ASSIGNROLESDIALOG_H

#include "SessionTypes.h"

#include <QDialog>
#include <QList>
#include <QStringList>

namespace sorvane {

class RoleListModel;

class AssignRolesDialog : public QDialog
{
    Q_OBJECT

public:
    // The user's roles are ticked by their names as roles knows them.
    AssignRolesDialog(const UserInfo &user, const QList<RoleInfo> &roles, QWidget *parent = nullptr);

    // The ids of the ticked roles the user did not hold, in the order of the list.
    QStringList toAssign() const;
    // The ids of the roles the user held that are no longer ticked, in the order he held them.
    QStringList toRevoke() const;

public Q_SLOTS:
    // A newer role list: what is ticked stays ticked while it is listed.
    void setRoles(const QList<sorvane::RoleInfo> &roles);

private:
    RoleListModel *roleModel;
    QStringList held; // ids of the roles ticked at the start
};

} // namespace sorvane

#endif // SORVANE_ASSIGNROLESDIALOG_H
