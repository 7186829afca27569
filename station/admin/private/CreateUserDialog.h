// The dialog of a new local user: user name, full name, e-mail and one role or none, offered from
// the role lists its opener hands it. It sends nothing; the user page reads it once it was accepted.
// No password is shown here: the library draws one for the new account, and only the result box
// after the creation shows it.
#ifndef SORVANE_CREATEUSERDIALOG_H
#define SORVANE_CREATEUSERDIALOG_H

#include "SessionTypes.h"

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLineEdit;

namespace sorvane {

class RoleListModel;

class CreateUserDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateUserDialog(const QList<RoleInfo> &roles, QWidget *parent = nullptr);

    // The fields without surrounding white space.
    QString username() const;
    QString fullName() const;
    QString email() const;
    // The chosen role's id; empty for none.
    QString roleId() const;
    // Why the names cannot be sent, in words for a warning box; empty when they can.
    QString refusal() const;

public Q_SLOTS:
    // A newer role list: the chosen role stays chosen while it is listed, else no role is.
    void setRoles(const QList<sorvane::RoleInfo> &roles);

private:
    QLineEdit *nameEdit;
    QLineEdit *fullNameEdit;
    QLineEdit *emailEdit;
    QComboBox *roleCombo;
    RoleListModel *roleModel;
};

} // namespace sorvane

#endif // SORVANE_CREATEUSERDIALOG_H
