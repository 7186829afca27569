// The modal dialog in which an administrator picks an active directory source, browses or searches
// its directory, looks at a user or a container, and imports the user with one role or grants one
// role to the container's whole subtree. Only the newest details request is answered: each has an
// asker of its own that the next one replaces. The role prompt offers the role list that the dialog
// asked for when it opened.
#ifndef SORVANE_IMPORTDOMAINUSERDIALOG_H
#define SORVANE_IMPORTDOMAINUSERDIALOG_H

#include "DirectoryAnswers.h"
#include "SessionTypes.h"
#include "UserAnswers.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTreeView;

namespace sorvane {

class DetailsModel;
class LdapTreeModel;
class RoleListModel;
class SearchResultModel;
class SessionManager;

class ImportDomainUserDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImportDomainUserDialog(SessionManager *manager, QWidget *parent = nullptr);

    // At least one directory user was imported while the dialog was open; the opener then reloads.
    bool importedAny = false;

    // The answer of the dialog's role list; a list prepared elsewhere (a test) is shown through it too.
    void onRolesListed(const sorvane::RolesAnswer &answer);

Q_SIGNALS:
    void statusMessage(const QString &text);
    // The answers of the dialog's own search and import requests, each after the dialog took it in.
    void searchAnswered(const sorvane::LdapSearchAnswer &answer);
    void userImported(const sorvane::LdapUserImportAnswer &answer);
    void groupImported(const sorvane::LdapGroupImportAnswer &answer);

private Q_SLOTS:
    void onSourcesLoaded(const sorvane::LdapSourcesAnswer &answer);
    void onSourceChanged(int index);
    void onTestConnection();
    void onSourceTested(const sorvane::LdapTestAnswer &answer);
    void onSearch();
    void onTreeSelectionChanged(const QModelIndex &current, const QModelIndex &previous);
    void onTreeDoubleClicked(const QModelIndex &index);
    void onSearchActivated(const QModelIndex &index);
    void onLocated(const QModelIndex &index);
    void onImportClicked();

private:
    void buildUi();
    bool promptForRoles(QString &roleName);
    // Asks for the persons that keyword finds in the chosen source.
    void requestSearch(const QString &keyword);
    void onSearchAnswered(const LdapSearchAnswer &answer);
    void onUserImported(const LdapUserImportAnswer &answer);
    void onGroupImported(const LdapGroupImportAnswer &answer);
    void onDetailsReady(const LdapDetails &result);
    void onGroupDetailsReady(const LdapGroupDetails &result);
    // The asker of the next details request; the one before goes, and its answer with it.
    QObject *newDetailsAsker();
    void requestDetails(const QString &dn, const QString &account, bool isUser);
    void requestGroupDetails(const QString &dn);
    // Enables the import button only while it has a user to import or a container to grant to.
    void updateImportButton(bool wanted);

    SessionManager *manager;
    LdapTreeModel *treeModel;
    SearchResultModel *searchModel;
    DetailsModel *detailsModel;
    RoleListModel *roleModel;
    QComboBox *sourceCombo = nullptr;
    QPushButton *testButton = nullptr;
    QLineEdit *searchEdit = nullptr;
    QPushButton *searchButton = nullptr;
    QPushButton *importButton = nullptr;
    QTreeView *treeView = nullptr;
    QTableView *searchView = nullptr;
    QTableView *detailsView = nullptr;
    QLabel *statusLabel = nullptr;
    QList<LdapSource> sources;
    int sourceId = -1;
    LdapEntry selectedEntry;
    bool userSelected = false;
    bool selectedImported = false; // the shown user has a local account already
    QString selectedGroupDn;
    bool groupSelected = false;
    QObject *detailsAsker = nullptr; // of the one details answer still wanted
};

} // namespace sorvane

#endif // SORVANE_IMPORTDOMAINUSERDIALOG_H
