/*
 * Lets an administrator pick a configured directory source, browse its tree or search it by
 * keyword, see an entry's details, and then either import one domain user with a chosen role or
 * attach a role to a container so its members inherit it. The constructor asks the session manager
 * for the sources and the roles. onSourcesLoaded fills the combo and runs onSourceChanged, which
 * resets the tree root and every selection flag. A tree or search selection requests details, and
 * the replies set userSelected, groupSelected, selectedEntry and selectedImported, which
 * updateImportButton combines. onImportClicked copies that selection after the role prompt and
 * sends a user or group import, whose reply refreshes the details and the search.
 */
#include "ImportDomainUserDialog.h"

#include "ConnectionTestReport.h"
#include "DetailsModel.h"
#include "ErrorText.h"
#include "LdapTreeModel.h"
#include "RoleListModel.h"
#include "SearchResultModel.h"
#include "SessionManager.h"
#include "TouchRows.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// Upper bound on entries passed to searchUsers for one keyword search.
constexpr int kMaxSearchResults = 200;

} // namespace

// A null manager is accepted: nothing is loaded, the combo stays empty, and every action that
// needs the manager does nothing.
ImportDomainUserDialog::ImportDomainUserDialog(SessionManager *m, QWidget *parent)
    : QDialog(parent), manager(m), treeModel(new LdapTreeModel(m, this)), searchModel(new SearchResultModel(this)),
      detailsModel(new DetailsModel(this)), roleModel(new RoleListModel(this))
{
    setWindowTitle(tr("从域导入用户"));
    resize(920, 620);
    // Must run before the loads: their callbacks use the combo, the models and the button, and the
    // statusMessage-to-label connection is made here.
    buildUi();
    if (manager) {
        manager->loadSources(this, true, [this](const LdapSourcesAnswer &answer) { onSourcesLoaded(answer); });
        manager->listRoles(this, [this](const RolesAnswer &answer) { onRolesListed(answer); });
    }
    // Emitted after buildUi, so the status label is already connected and shows it.
    Q_EMIT statusMessage(tr("正在加载域源…"));
}

void ImportDomainUserDialog::buildUi()
{
    auto *top = new QFrame(this);
    top->setObjectName(QStringLiteral("card"));
    auto *bar = new QHBoxLayout(top);
    bar->setContentsMargins(14, 9, 14, 9);
    bar->addWidget(new QLabel(tr("域源："), top));
    sourceCombo = new QComboBox(top);
    sourceCombo->setMinimumWidth(220);
    fitRowsToTouch(sourceCombo);
    bar->addWidget(sourceCombo);
    testButton = new QPushButton(tr("测试连接"), top);
    bar->addWidget(testButton);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(tr("搜索："), top));
    searchEdit = new QLineEdit(top);
    searchEdit->setMinimumWidth(240);
    searchEdit->setPlaceholderText(tr("按用户名 / 显示名关键字搜索"));
    searchEdit->setProperty("keyboardMode", QStringLiteral("search"));
    bar->addWidget(searchEdit, 1);
    searchButton = new QPushButton(tr("搜索"), top);
    searchButton->setObjectName(QStringLiteral("primary"));
    bar->addWidget(searchButton);
    bar->addSpacing(8);
    importButton = new QPushButton(tr("导入用户"), top);
    importButton->setObjectName(QStringLiteral("primary"));
    // Off until a selection arrives; from then on updateImportButton decides.
    importButton->setEnabled(false);
    importButton->setToolTip(tr("请先在树或搜索结果中选中一个域用户"));
    bar->addWidget(importButton);

    auto *split = new QSplitter(Qt::Horizontal, this);
    treeView = new QTreeView(split);
    treeView->setObjectName(QStringLiteral("directoryTree"));
    treeView->setModel(treeModel);
    treeView->setHeaderHidden(true);
    treeView->setUniformRowHeights(true);
    treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fitRowsToTouch(treeView);
    auto *right = new QSplitter(Qt::Vertical, split);
    searchView = new QTableView(right);
    searchView->setObjectName(QStringLiteral("searchResults"));
    searchView->setModel(searchModel);
    searchView->setSelectionBehavior(QAbstractItemView::SelectRows);
    searchView->setSelectionMode(QAbstractItemView::SingleSelection);
    searchView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    searchView->setAlternatingRowColors(true);
    searchView->setShowGrid(false);
    searchView->verticalHeader()->hide();
    fitRowsToTouch(searchView);
    searchView->horizontalHeader()->setStretchLastSection(true);
    // Rows have a fixed height: a wrapped DN would show half of its second line.
    searchView->setWordWrap(false);
    detailsView = new QTableView(right);
    detailsView->setModel(detailsModel);
    detailsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    detailsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detailsView->setAlternatingRowColors(true);
    detailsView->setShowGrid(false);
    detailsView->verticalHeader()->hide();
    // Details rows get a fixed 28-pixel height; no word wrap follows for the same reason as the
    // search view.
    detailsView->verticalHeader()->setDefaultSectionSize(28);
    detailsView->horizontalHeader()->setStretchLastSection(true);
    detailsView->setWordWrap(false);
    // The top and bottom panes on the right split the height evenly, and the tree takes one third
    // of the width against two thirds for the right side.
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 1);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);

    auto *bottom = new QHBoxLayout;
    statusLabel = new QLabel(tr("就绪"), this);
    statusLabel->setObjectName(QStringLiteral("status"));
    bottom->addWidget(statusLabel, 1);
    auto *closeButton = new QPushButton(tr("关闭"), this);
    bottom->addWidget(closeButton);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(14, 14, 14, 14);
    main->setSpacing(10);
    main->addWidget(top);
    main->addWidget(split, 1);
    main->addLayout(bottom);

    // The tree model's own status texts reach the label through this dialog's signal.
    connect(treeModel, &LdapTreeModel::statusMessage, this, &ImportDomainUserDialog::statusMessage);
    // When locate finds a DN, onLocated makes it current, and that in turn runs
    // onTreeSelectionChanged.
    connect(treeModel, &LdapTreeModel::located, this, &ImportDomainUserDialog::onLocated);
    // Fires on user changes only in practice: onSourcesLoaded blocks the combo while filling it
    // and calls onSourceChanged itself.
    connect(sourceCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ImportDomainUserDialog::onSourceChanged);
    connect(testButton, &QPushButton::clicked, this, &ImportDomainUserDialog::onTestConnection);
    connect(searchButton, &QPushButton::clicked, this, &ImportDomainUserDialog::onSearch);
    connect(searchEdit, &QLineEdit::returnPressed, this, &ImportDomainUserDialog::onSearch);
    connect(importButton, &QPushButton::clicked, this, &ImportDomainUserDialog::onImportClicked);
    // Connected after setModel, because setModel replaces the view's selection model; an earlier
    // connection would listen to the discarded one.
    connect(treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ImportDomainUserDialog::onTreeSelectionChanged);
    connect(treeView, &QTreeView::doubleClicked, this, &ImportDomainUserDialog::onTreeDoubleClicked);
    // Both clicked and activated lead here, so one click can request details twice; each request
    // replaces the asker of the one before.
    connect(searchView, &QTableView::clicked, this, &ImportDomainUserDialog::onSearchActivated);
    connect(searchView, &QTableView::activated, this, &ImportDomainUserDialog::onSearchActivated);
    connect(this, &ImportDomainUserDialog::statusMessage, statusLabel, &QLabel::setText);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // Enter in the keyword field searches; it must not also press a default button of the dialog
    // (a connection test, the import, or closing the dialog).
    for (QPushButton *b : {testButton, searchButton, importButton, closeButton})
        b->setAutoDefault(false);
}

// The wanted flag can only switch the button off. The target is either a user that is not yet
// imported or a selected group with a non-empty DN. Example: userSelected true and
// selectedImported true give a false target, so the button stays off even with wanted true.
void ImportDomainUserDialog::updateImportButton(bool wanted)
{
    const bool target = (userSelected && !selectedImported) || (groupSelected && !selectedGroupDn.isEmpty());
    importButton->setEnabled(wanted && target);
}

// Each details request is tied to a fresh child object, and the previous one is deleted. Replacing
// the asker is how the code lets go of earlier requests, so only the newest request's reply is
// meant to reach this dialog.
QObject *ImportDomainUserDialog::newDetailsAsker()
{
    delete detailsAsker;
    detailsAsker = new QObject(this);
    return detailsAsker;
}

// The asker is replaced even with a null manager, so an older pending request is still dropped.
void ImportDomainUserDialog::requestDetails(const QString &dn, const QString &account, bool isUser)
{
    const QObject *asker = newDetailsAsker();
    if (manager)
        manager->loadDetails(asker, sourceId, dn, account, isUser,
                             [this](const LdapDetails &result) { onDetailsReady(result); });
}

// An empty DN sends nothing, but it still replaces the asker and so drops any pending details
// request.
void ImportDomainUserDialog::requestGroupDetails(const QString &dn)
{
    const QObject *asker = newDetailsAsker();
    if (manager && !dn.isEmpty())
        manager->ldapGroupDetails(asker, sourceId, dn,
                                  [this](const LdapGroupDetails &result) { onGroupDetailsReady(result); });
}

// On failure the combo keeps what it had and a warning box is shown as well as the status text.
void ImportDomainUserDialog::onSourcesLoaded(const LdapSourcesAnswer &answer)
{
    if (!answer.outcome.ok()) {
        const QString text = errorText(answer.outcome);
        Q_EMIT statusMessage(text);
        QMessageBox::warning(this, tr("加载域源失败"), text);
        return;
    }
    sources = answer.sources;
    {
        // Blocked so that clearing (index -1) and the first addItem (index 0) do not each run
        // onSourceChanged.
        const QSignalBlocker block(sourceCombo);
        sourceCombo->clear();
        for (const LdapSource &s : sources)
            sourceCombo->addItem(tr("%1 [%2]").arg(s.name, s.serverUri), s.id);
    }
    if (!sources.isEmpty()) {
        {
            // Blocked, then called directly: if the index is already 0, setCurrentIndex emits
            // nothing, so the direct call makes onSourceChanged run exactly once either way.
            const QSignalBlocker block(sourceCombo);
            sourceCombo->setCurrentIndex(0);
        }
        onSourceChanged(0);
        return;
    }
    Q_EMIT statusMessage(tr("尚未配置任何 LDAP 域源，请先在「域源管理」中新增"));
    // No sources: the tree is emptied and the status explains that a source must be added first.
    treeModel->clear();
}

void ImportDomainUserDialog::onSourceChanged(int index)
{
    // Ignores the -1 index Qt reports when the combo is cleared, and any index past the loaded
    // list.
    if (index < 0 || index >= sources.size())
        return;
    const LdapSource &s = sources[index];
    sourceId = s.id;
    treeModel->sourceId = s.id;
    // The tree starts from a single container at the source's base DN, shown by the source name or
    // by the DN when the name is empty. It is marked as having children so that it can be
    // expanded.
    LdapTreeNode rootNode;
    rootNode.dn = s.baseDn;
    rootNode.name = s.name.isEmpty() ? s.baseDn : s.name;
    rootNode.kind = DirectoryNodeKind::Container;
    rootNode.hasChildren = true;
    treeModel->setRoot(rootNode);
    searchModel->setEntries({});
    detailsModel->clear();
    // selectedEntry and selectedImported are left as they are, but with both flags false
    // updateImportButton and onImportClicked ignore them.
    userSelected = false;
    groupSelected = false;
    selectedGroupDn.clear();
    newDetailsAsker(); // the details asked for under the source before are no longer wanted
    importButton->setText(tr("导入用户"));
    importButton->setToolTip(tr("请先在树或搜索结果中选中一个域用户"));
    importButton->setEnabled(false);
    Q_EMIT statusMessage(tr("已切换到域源：%1").arg(s.name));
}

void ImportDomainUserDialog::onTestConnection()
{
    // A negative sourceId means no source has been chosen yet.
    if (sourceId < 0) {
        Q_EMIT statusMessage(tr("请先选择域源"));
        return;
    }
    // Disabled until onSourceTested re-enables it, so only one test runs at a time.
    testButton->setEnabled(false);
    Q_EMIT statusMessage(tr("正在测试连接…"));
    if (manager)
        manager->testSource(this, sourceId, [this](const LdapTestAnswer &answer) { onSourceTested(answer); });
}

void ImportDomainUserDialog::onSourceTested(const LdapTestAnswer &answer)
{
    testButton->setEnabled(true);
    // The shared report function shows the result, and its status text goes out through this
    // dialog's signal.
    reportConnectionTest(this, answer, [this](const QString &text) { Q_EMIT statusMessage(text); });
}

void ImportDomainUserDialog::onSearch()
{
    if (sourceId < 0) {
        Q_EMIT statusMessage(tr("请先选择域源"));
        return;
    }
    // Only the trimmed keyword is used; whitespace alone counts as empty.
    const QString keyword = searchEdit->text().trimmed();
    if (keyword.isEmpty()) {
        Q_EMIT statusMessage(tr("请输入搜索关键字"));
        return;
    }
    // Re-enabled by onSearchAnswered whatever the outcome.
    searchButton->setEnabled(false);
    Q_EMIT statusMessage(tr("正在搜索「%1」…").arg(keyword));
    requestSearch(keyword);
}

// Shared by onSearch and by the refresh after an import. It does not touch the search button
// itself.
void ImportDomainUserDialog::requestSearch(const QString &keyword)
{
    if (!manager)
        return;
    manager->searchUsers(this, sourceId, keyword, kMaxSearchResults, [this](const LdapSearchAnswer &answer) {
        onSearchAnswered(answer);
        // Emitted after onSearchAnswered, so listeners see the model already updated.
        Q_EMIT searchAnswered(answer);
    });
}

void ImportDomainUserDialog::onSearchAnswered(const LdapSearchAnswer &answer)
{
    // Re-enabled before the outcome check, so a failed search also frees the button; a failure
    // keeps the previous results.
    searchButton->setEnabled(true);
    if (!answer.outcome.ok()) {
        Q_EMIT statusMessage(errorText(answer.outcome));
        return;
    }
    searchModel->setEntries(answer.entries);
    // Columns are sized to their contents, then the last one is stretched again to fill the width.
    searchView->resizeColumnsToContents();
    searchView->horizontalHeader()->setStretchLastSection(true);
    Q_EMIT statusMessage(tr("搜索完成，命中 %1 条").arg(answer.entries.size()));
}

void ImportDomainUserDialog::onTreeSelectionChanged(const QModelIndex &current, const QModelIndex &)
{
    // Placeholder rows stand for children still loading or failed to load; they are handled by the
    // double-click reload, not as a selection.
    if (!current.isValid() || current.data(LdapTreeModel::PlaceholderRole).toBool())
        return;
    const bool person = current.data(LdapTreeModel::IsPersonRole).toBool();
    const QString dn = current.data(LdapTreeModel::DnRole).toString();
    if (person) {
        const QString account = current.data(LdapTreeModel::AccountRole).toString();
        groupSelected = false;
        selectedGroupDn.clear();
        importButton->setText(tr("导入用户"));
        // The shown user stays the import's target until this user's details arrive.
        updateImportButton(importButton->isEnabled());
        // The old details stay shown until the reply replaces them.
        requestDetails(dn, account, true);
        return;
    }
    // A container has no user details; userSelected is cleared so the import becomes a group
    // grant.
    detailsModel->clear();
    userSelected = false;
    groupSelected = true;
    selectedGroupDn = dn;
    importButton->setText(tr("授权该组（含子部门）"));
    importButton->setToolTip(tr("把所选角色配置到该容器上，其成员（含子容器）首次登录时自动入册并继承"));
    // Enabled directly without waiting for group details; an empty DN cannot be granted.
    importButton->setEnabled(!dn.isEmpty());
    Q_EMIT statusMessage(tr("容器：%1").arg(dn));
    if (!dn.isEmpty())
        requestGroupDetails(dn);
}

void ImportDomainUserDialog::onTreeDoubleClicked(const QModelIndex &index)
{
    // Double-clicking a placeholder reloads the children of its parent node.
    if (index.isValid() && index.data(LdapTreeModel::PlaceholderRole).toBool())
        treeModel->reload(index.parent());
}

void ImportDomainUserDialog::onSearchActivated(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // entryAt may return null, for example for a row past the current entries.
    const LdapEntry *entry = searchModel->entryAt(index.row());
    if (!entry)
        return;
    const LdapEntry e = *entry; // locate may reach code that resets the search results
    // Requested here and again when locate makes the tree row current; the tree's request replaces
    // this one's asker.
    requestDetails(e.dn, e.username, true);
    Q_EMIT statusMessage(tr("正在树中定位：%1").arg(e.dn));
    treeModel->locate(e.dn);
}

void ImportDomainUserDialog::onLocated(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Making the index current runs onTreeSelectionChanged, which requests the details of that
    // node.
    treeView->setCurrentIndex(index);
    treeView->scrollTo(index);
    Q_EMIT statusMessage(tr("已在树中定位"));
}

void ImportDomainUserDialog::onDetailsReady(const LdapDetails &result)
{
    // A failed lookup leaves no user target: details cleared and the button turned off.
    if (!result.outcome.ok()) {
        detailsModel->clear();
        userSelected = false;
        importButton->setEnabled(false);
        Q_EMIT statusMessage(errorText(result.outcome));
        return;
    }
    detailsModel->setDetails(result);
    detailsView->resizeColumnToContents(0);
    selectedEntry = result.entry;
    groupSelected = false;
    // An entry without a username cannot be imported, so it does not count as a selected user.
    userSelected = !result.entry.username.isEmpty();
    // selectedImported records whether the user already exists in this system; updateImportButton
    // then keeps the button off.
    selectedImported = result.shadow.exists;
    importButton->setText(tr("导入用户"));
    updateImportButton(true);
    // The tooltip is empty for a user that can still be imported.
    importButton->setToolTip(result.shadow.exists ? tr("该用户已导入本系统") : QString());
}

void ImportDomainUserDialog::onGroupDetailsReady(const LdapGroupDetails &result)
{
    // On failure the container stays selected and the button keeps its state; only the details
    // pane is cleared.
    if (!result.outcome.ok()) {
        detailsModel->clear();
        Q_EMIT statusMessage(errorText(result.outcome));
        return;
    }
    // A late reply for a container the user has since left is not shown.
    if (groupSelected && result.ouDn == selectedGroupDn) {
        detailsModel->setGroupDetails(result);
        detailsView->resizeColumnToContents(0);
    }
}

// Runs a modal role picker over the shared role model. It writes roleName only when a role is
// chosen and returns false on cancel. If the roles failed to load, the list is empty and cancel is
// the only way out.
bool ImportDomainUserDialog::promptForRoles(QString &roleName)
{
    QDialog picker(this);
    if (userSelected) {
        // The title names the user by display name, or by username when the display name is empty.
        const QString who = selectedEntry.displayName.isEmpty() ? selectedEntry.username : selectedEntry.displayName;
        picker.setWindowTitle(tr("为 %1 选择角色").arg(who));
    } else {
        picker.setWindowTitle(tr("为该组选择角色"));
    }
    picker.setMinimumWidth(380);
    picker.resize(380, 320);
    auto *layout = new QVBoxLayout(&picker);
    layout->addWidget(new QLabel(tr("导入后将赋予该角色（必选）："), &picker));
    auto *list = new QListView(&picker);
    list->setObjectName(QStringLiteral("picker"));
    list->setModel(roleModel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    fitRowsToTouch(list);
    layout->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &picker);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &picker, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &picker, &QDialog::reject);
    // A double-click selects the row and accepts in one step.
    connect(list, &QListView::doubleClicked, &picker, &QDialog::accept);
    // OK without a selected row shows a warning and reopens the picker, rather than returning.
    for (;;) {
        if (picker.exec() != QDialog::Accepted)
            return false;
        // A list with focus has a current row that nobody chose; only a selected row counts.
        const QModelIndex current = list->currentIndex();
        if (current.isValid() && list->selectionModel()->isSelected(current)) {
            roleName = current.data(RoleListModel::RoleNameRole).toString();
            return true;
        }
        QMessageBox::warning(&picker, tr("未选择角色"), tr("请选择一个角色。"));
    }
}

void ImportDomainUserDialog::onImportClicked()
{
    if (sourceId < 0)
        return;
    QString role;
    if (!promptForRoles(role))
        return;
    // Answers may arrive while the boxes are open: the question and the import both act on what
    // was selected when the role was chosen.
    const int source = sourceId;
    const bool user = userSelected;
    const LdapEntry entry = selectedEntry;
    const bool group = groupSelected;
    const QString groupDn = selectedGroupDn;

    // At most one of the two flags is ever true, because each place that sets one clears the
    // other; with neither set nothing happens.
    if (user) {
        const QString who = entry.displayName.isEmpty() ? entry.username : entry.displayName;
        const auto answer = QMessageBox::question(
            this, tr("导入用户"),
            tr("确定将域用户 %1（%2）导入本系统吗？\n导入后可用其域账号登录本系统。").arg(who, entry.username),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // Turned off during the request; onUserImported or the details reply decides its next
        // state.
        importButton->setEnabled(false);
        Q_EMIT statusMessage(tr("正在导入 %1…").arg(entry.username));
        if (manager)
            manager->importLdapUser(this, source, entry, role, [this](const LdapUserImportAnswer &answer) {
                onUserImported(answer);
                Q_EMIT userImported(answer);
            });
        return;
    }
    if (group && !groupDn.isEmpty()) {
        const auto answer = QMessageBox::question(
            this, tr("授权该组的全部用户"),
            tr("将把角色“%1”配置到该容器上。\n\n组里的人（含子容器）不需要逐个导入：他们用自己的域账号登录本系统时\n"
               "会自动入册，并继承这份配置；以后新调入这个部门的人也不用再配一遍。\n"
               "不在该容器下、也没单独配过角色的域账号，即使域密码正确也会被拒登。")
                .arg(role),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        importButton->setEnabled(false);
        Q_EMIT statusMessage(tr("正在登记组授权…"));
        if (manager)
            manager->importLdapGroup(this, source, groupDn, QStringList{role}, true,
                                     [this](const LdapGroupImportAnswer &answer) {
                                         onGroupImported(answer);
                                         Q_EMIT groupImported(answer);
                                     });
    }
}

void ImportDomainUserDialog::onUserImported(const LdapUserImportAnswer &answer)
{
    const QString &username = answer.username;
    if (!answer.outcome.ok()) {
        const QString text = errorText(answer.outcome);
        Q_EMIT statusMessage(text);
        QMessageBox::warning(this, tr("导入失败"), tr("导入域用户失败：%1").arg(text));
        // The selection may have changed while the request ran, so the button follows the current
        // selection again.
        updateImportButton(true);
        return;
    }
    // importedAny records that at least one import succeeded.
    importedAny = true;
    Q_EMIT statusMessage(tr("已导入域用户 %1").arg(username));
    QMessageBox::information(this, tr("导入成功"), tr("域用户 %1 已导入本系统，可用其域账号登录。").arg(username));
    // Re-reads the details of whatever is selected now, so selectedImported becomes true for an
    // imported user and the button stays off.
    if (!selectedEntry.dn.isEmpty())
        requestDetails(selectedEntry.dn, selectedEntry.username, true);
    const QString keyword = searchEdit->text().trimmed();
    // Repeats the current keyword's search so the results show the new state; an empty field skips
    // it.
    if (!keyword.isEmpty())
        requestSearch(keyword);
}

void ImportDomainUserDialog::onGroupImported(const LdapGroupImportAnswer &answer)
{
    // Runs first, so the button follows the current selection whatever the outcome.
    updateImportButton(true);
    const bool ok = answer.outcome.ok();
    QString summary;
    // Partial failures take precedence over the overall outcome. Example: mappingOk 2 and
    // mappingFailed 1 give the counts summary and the warning box even when the outcome is ok.
    if (answer.mappingFailed > 0)
        summary = tr("已登记 %1 条授权，失败 %2 条。").arg(answer.mappingOk).arg(answer.mappingFailed);
    else if (ok)
        summary = tr("已将所选角色登记到该容器。");
    else
        summary = tr("组授权未登记。");
    QString extra;
    if (!ok)
        extra += QLatin1Char('\n') + errorText(answer.outcome);
    if (!answer.detail.isEmpty())
        extra += QLatin1Char('\n') + tr("明细：%1").arg(answer.detail);

    if (!ok || answer.mappingFailed > 0) {
        QMessageBox::warning(this, tr("组授权未全部登记"), summary + extra);
        Q_EMIT statusMessage(tr("组授权未全部登记"));
        return;
    }
    QMessageBox::information(this, tr("组授权已登记"),
                             summary + extra
                                 + tr("\n组里的人用自己的域账号登录本系统时会自动入册并继承这份配置；"
                                      "在那之前，用户管理页上看不到他们，这是预期的。"));
    const QString &ouDn = answer.ouDn;
    Q_EMIT statusMessage(tr("组授权已登记：%1").arg(ouDn));
    // Group details are refreshed only if the granted container is still the selected one.
    if (groupSelected && !ouDn.isEmpty() && ouDn == selectedGroupDn)
        requestGroupDetails(ouDn);
}

void ImportDomainUserDialog::onRolesListed(const RolesAnswer &answer)
{
    // On failure the role model keeps what it had, possibly nothing, and the picker then offers
    // only those roles.
    if (!answer.outcome.ok()) {
        Q_EMIT statusMessage(tr("加载角色列表失败：%1").arg(errorText(answer.outcome)));
        return;
    }
    roleModel->setRoles(answer.roles);
}

} // namespace sorvane
