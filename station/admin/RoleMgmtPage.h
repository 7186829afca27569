// The role tab of the system page: lists every role, creates a role with its base rights and
// deletes a role that is not built in. It only asks the session manager and applies its answers.
#ifndef SORVANE_ROLEMGMTPAGE_H
#define SORVANE_ROLEMGMTPAGE_H

#include "SessionTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace sorvane {

class SessionManager;

class RoleMgmtPage : public QWidget
{
    Q_OBJECT

public:
    explicit RoleMgmtPage(SessionManager *manager, QWidget *parent = nullptr);

    // The 32 base rights of a role: bytes 0 to 3 of its permission set, little-endian.
    static quint32 baseMask(const RoleInfo &role);
    // Built-in roles are known by their id, compared exactly, and the first-run administrator's
    // role by its name.
    static bool isBuiltIn(const RoleInfo &role);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void statusMessage(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onRolesListed(int code, const QList<sorvane::RoleInfo> &roles, qulonglong ticket);
    void onRoleOpResult(const QString &op, int code, const QString &detail);
    void onSelectionChanged();
    void onCreateRole();
    void onDeleteRole();
    void onManagePermissions();

private:
    int selectedRow() const;
    // Only the lists this page asked for change it.
    void requestRoles();

    SessionManager *manager;
    QTableWidget *table;
    QPushButton *createButton;
    QPushButton *permButton;
    QPushButton *deleteButton;
    QPushButton *refreshButton;
    QLabel *summary;
    QList<RoleInfo> roles;
    QSet<quint64> askedRoleLists;
};

} // namespace sorvane

#endif // SORVANE_ROLEMGMTPAGE_H
