// The effective permission view of one user whose rights come from roles, his own or those of the
// grants that count for him: the roles, where his permissions come from, and the active commands
// those roles grant. A user without any such role gets a box instead, whose text noOwnRolesText gives.
#ifndef SORVANE_PERMISSIONVIEWDIALOG_H
#define SORVANE_PERMISSIONVIEWDIALOG_H

#include "EffectivePermissions.h"
#include "SessionTypes.h"

#include <QDialog>
#include <QString>

namespace sorvane {

class PermissionViewDialog : public QDialog
{
    Q_OBJECT

public:
    // perms as the session worker read them for user, with at least one role.
    PermissionViewDialog(const UserInfo &user, const EffectivePermissions &perms, QWidget *parent = nullptr);

    // The title of the view, and of the boxes shown in its place.
    static QString titleFor(const UserInfo &user);
    // Why a user without a role of his own can or cannot do anything.
    static QString noOwnRolesText(const UserInfo &user);
};

} // namespace sorvane

#endif // SORVANE_PERMISSIONVIEWDIALOG_H
