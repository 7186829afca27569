// The role tab of the system page: lists every role, creates a role with its base rights and
// deletes a role that is not built in. It only asks the session manager and applies its answers;
// the table's model and the create dialog are classes of their own.
#ifndef SORVANE_ROLEMGMTPAGE_H
#define SORVANE_ROLEMGMTPAGE_H

#include "SessionTypes.h"
#include "UserAnswers.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace sorvane {

class RoleTableModel;
class SessionManager;

class RoleMgmtPage : public QWidget
{
    Q_OBJECT

public:
    explicit RoleMgmtPage(SessionManager *manager, QWidget *parent = nullptr);

    // The answers of the page's own requests; a list prepared elsewhere (a test) is shown
    // through onRolesListed too.
    void onRolesListed(const sorvane::RolesAnswer &answer);
    void onRoleOpResult(const sorvane::RoleOpAnswer &answer);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void statusMessage(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onSelectionChanged();
    void onCreateRole();
    void onDeleteRole();
    void onManagePermissions();

private:
    int selectedRow() const;
    void requestRoles();

    SessionManager *manager;
    RoleTableModel *roles;
    QTableView *table;
    QPushButton *createButton;
    QPushButton *permButton;
    QPushButton *deleteButton;
    QPushButton *refreshButton;
    QLabel *summary;
};

} // namespace sorvane

#endif // SORVANE_ROLEMGMTPAGE_H
