// The user tab of the system page: one table of the local users, the directory users the station
// knows and the directory containers that hold role grants, with where each user's permissions come
// from, a summary line, the user operations and the effective permission view. Everything goes
// through the session manager; answers are applied when they arrive. The page wires the table's
// model, its action cell and the dialogs together.
#ifndef SORVANE_USERMGMTPAGE_H
#define SORVANE_USERMGMTPAGE_H

#include "DirectoryAnswers.h"
#include "EffectivePermissions.h"
#include "SessionTypes.h"
#include "UserAnswers.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace sorvane {

class SessionManager;
class StatusHold;
class UserTableModel;

class UserMgmtPage : public QWidget
{
    Q_OBJECT

public:
    explicit UserMgmtPage(SessionManager *manager, QWidget *parent = nullptr);

    // Shows how a revoke of a container's grants ended and reloads the table; the answer of the
    // page's own revoke request (public, so that answers the library seldom gives can be shown).
    void onGroupMappingsDeleted(const sorvane::MappingsDeleteAnswer &answer);

    // The answers of the page's own requests, each applied as it arrives; a list or an outcome
    // prepared elsewhere (a test, a benchmark) is shown through them too.
    void onUsersListed(const sorvane::UsersAnswer &answer);
    void onUserCreated(const sorvane::UserCreatedAnswer &answer);
    void onUserOpResult(const sorvane::UserOpAnswer &answer);
    void onUserRoleOpResult(const sorvane::UserRoleOpAnswer &answer);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void statusMessage(const QString &text);
    // A role list that this page asked for arrived; the open role dialogs refill from it.
    void rolesLoaded(const QList<sorvane::RoleInfo> &roles);

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onSelectionChanged();
    void onCreateUser();
    void onResetPassword();
    void onToggleStatus();
    void onDeleteUser();
    void onManageSources();
    void onImportFromDomain();
    void onAssignRole();
    void onRevokeGroup(int userIndex);
    void onViewPermissions(int userIndex);
    // The button of the row's action cell was clicked.
    void onActionClicked(int row);

private:
    void buildUi();
    void scheduleRefresh();
    void requestLists();
    // Asks for the role list; its answer refills the open role dialogs.
    void requestRoles();
    void onRolesListed(const RolesAnswer &answer);
    int selectedRow() const;
    // Shows the permission view of row u once its answer is in.
    void showPermissions(UserInfo u, const PermissionsAnswer &answer);

    SessionManager *manager;
    UserTableModel *users;
    QList<RoleInfo> roleCache;
    StatusHold *statusHold;
    bool refreshPending = false;

    QTableView *table = nullptr;
    QPushButton *createButton = nullptr;
    QPushButton *importButton = nullptr;
    QPushButton *sourcesButton = nullptr;
    QPushButton *refreshButton = nullptr;
    QPushButton *assignButton = nullptr;
    QPushButton *resetButton = nullptr;
    QPushButton *toggleButton = nullptr;
    QPushButton *deleteButton = nullptr;
    QLabel *summary = nullptr;
};

} // namespace sorvane

#endif // SORVANE_USERMGMTPAGE_H
