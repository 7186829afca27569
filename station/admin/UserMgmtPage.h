// The user tab of the system page: one table of the local users, the directory users the station
// knows and the directory containers that hold role grants, with where each user's permissions come
// from, a summary line, the user operations and the effective permission view. Everything but the
// permission view goes through the session manager; answers are applied when they arrive.
#ifndef SORVANE_USERMGMTPAGE_H
#define SORVANE_USERMGMTPAGE_H

#include "EffectivePermissions.h"
#include "SessionTypes.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace sorvane {

class SessionManager;
class StatusHold;

class UserMgmtPage : public QWidget
{
    Q_OBJECT

public:
    explicit UserMgmtPage(SessionManager *manager, QWidget *parent = nullptr);

    // Sign-ins of the directory users that inherit from one container, for the summary line.
    struct GroupAgg {
        int memberCount = 0;
        int loginTotal = 0;
        QDateTime latestLogin; // invalid while no member has signed in
    };

    // The summary text of a user list: counts, then one line per container that members inherit from.
    static QString summaryText(const QList<UserInfo> &users);

    // The authentication database the permission view has the session worker read; halvo_auth.db
    // beside the program unless set otherwise (tests and tools point it at their own file).
    QString authDatabasePath() const { return authDbPath; }
    void setAuthDatabasePath(const QString &path) { authDbPath = path; }

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void statusMessage(const QString &text);
    // A role list that this page asked for arrived; the open role dialogs refill from it.
    void rolesLoaded(const QList<sorvane::RoleInfo> &roles);

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onUsersListed(int code, const QList<sorvane::UserInfo> &users);
    void onSelectionChanged();
    void onCreateUser();
    void onResetPassword();
    void onToggleStatus();
    void onDeleteUser();
    void onManageSources();
    void onImportFromDomain();
    void onAssignRole();
    void onRevokeGroup(int userIndex);
    void onUserCreated(int code, const QString &username, const QString &userId,
                       const QString &tempPassword, bool roleRequested, int roleCode);
    void onUserOpResult(const QString &op, const QString &userId, int code);
    void onUserRoleOpResult(const QString &op, int code, const QString &detail);
    void onGroupMappingsDeleted(int code, int failed);
    void onRolesListed(int code, const QList<sorvane::RoleInfo> &roles, qulonglong ticket);
    void onViewPermissions(int userIndex);
    void onPermissionsViewed(int code, const QString &userId, const sorvane::EffectivePermissions &perms);
    void onCellClicked(int row, int column);

private:
    void buildUi();
    void fillRow(int row, const UserInfo &user);
    void createActionButton(int row);
    void ensureActionButtons();
    void scheduleRefresh();
    void requestLists();
    // Asks for the role list as this page's own: only such lists change the page.
    void requestRoles();
    int selectedRow() const;
    // The row of rows that stands for the same account as key, or -1.
    static int rowOfSameAccount(const QList<UserInfo> &rows, const UserInfo &key);

    SessionManager *manager;
    QString authDbPath;
    QList<UserInfo> rows;
    QList<RoleInfo> roleCache;
    std::optional<UserInfo> permissionsAsked; // the row whose permission view is on its way
    QSet<quint64> askedRoleLists;
    StatusHold *statusHold;
    bool refreshPending = false;

    QTableWidget *table = nullptr;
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
