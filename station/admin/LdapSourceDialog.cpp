// Owns the source form and the list of stored sources; every directory operation goes through the
// session manager. The stored password stays in the library: the form reaches it only by keeping
// the mask (an empty password on save) or through the stored source's own connection test.
#include "LdapSourceDialog.h"

#include "ConnectionTestReport.h"
#include "DefaultButton.h"
#include "ErrorText.h"
#include "SessionManager.h"
#include "StatusHold.h"
#include "TouchRows.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// Shown in the password field in place of a stored password. While it is shown, formToSource sends
// an empty password instead of these characters.
const QString kPwdMask = QStringLiteral("********");
// Used for a new form and for any stored timeout below 1.
constexpr int kDefaultTimeout = 10;

// The timeout the form shows for a source: a stored value below 1 shows the default.
int shownTimeout(const LdapSource &source)
{
    // Example: a stored 0 shows 10, and a stored 30 shows 30. onTest compares the spin box with
    // this value, so a source stored with 0 is not mistaken for a changed timeout.
    return source.timeoutSeconds < 1 ? kDefaultTimeout : source.timeoutSeconds;
}

// Creates one labelled line edit under the given parent and adds it as a form row; the caller
// keeps the returned pointer.
QLineEdit *addField(QFormLayout *form, const QString &label, const char *objectName, const QString &placeholder,
                    QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    edit->setPlaceholderText(placeholder);
    form->addRow(label, edit);
    return edit;
}

} // namespace

// With a null manager the form still works, but no list is loaded and save, delete and test return
// at once.
LdapSourceDialog::LdapSourceDialog(SessionManager *manager, QWidget *parent)
    : QDialog(parent), manager(manager), statusHold(new StatusHold(this))
{
    connect(statusHold, &StatusHold::show, this, &LdapSourceDialog::statusMessage);
    setWindowTitle(tr("域源管理"));
    resize(760, 520);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(10);
    auto *mainRow = new QHBoxLayout;
    outer->addLayout(mainRow, 1);

    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(tr("已配置域源"), this));
    list = new QListWidget(this);
    // A long URI is shortened in its middle, so that the name and the inactive mark stay in view.
    list->setTextElideMode(Qt::ElideMiddle);
    // Without a horizontal scroll bar, long rows are elided instead of being scrolled.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fitRowsToTouch(list);
    left->addWidget(list, 1);
    auto *listButtons = new QHBoxLayout;
    newButton = new QPushButton(tr("新增"), this);
    deleteButton = new QPushButton(tr("删除"), this);
    deleteButton->setObjectName(QStringLiteral("danger"));
    listButtons->addWidget(newButton);
    listButtons->addWidget(deleteButton);
    listButtons->addStretch(1);
    left->addLayout(listButtons);
    mainRow->addLayout(left, 1);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    nameEdit = addField(form, tr("名称"), "sourceName", tr("显示名称，全库唯一，如 TARVELON-AD"), card);
    uriEdit = addField(form, tr("服务器 URI"), "serverUri", tr("如 ldap://dc01.example.com:389"), card);
    uriEdit->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    baseDnEdit = addField(form, tr("Base DN"), "baseDn", tr("如 ou=Users,dc=example,dc=com"), card);
    templateEdit = addField(form, tr("登录 DN 模板"), "bindDnTemplate", tr("含一个 %s，如 %s@example.com"), card);
    filterEdit = addField(form, tr("搜索过滤器"), "searchFilter", tr("可空，如 (objectClass=user)"), card);
    bindDnEdit = addField(form, tr("管理员绑定 DN"), "adminBindDn", tr("查询用只读账号 DN"), card);
    // The placeholder is set later by clearForm or loadIntoForm, depending on whether a source is
    // loaded.
    passwordEdit = addField(form, tr("管理员密码"), "adminPassword", QString(), card);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    tlsBox = new TouchCheckBox(tr("要求 TLS"), card);
    form->addRow(QString(), tlsBox);
    timeoutSpin = new QSpinBox(card);
    // Range 1 to 120, so values below 1 never come from the form.
    timeoutSpin->setRange(1, 120);
    timeoutSpin->setValue(kDefaultTimeout);
    timeoutSpin->setSuffix(tr(" 秒"));
    form->addRow(tr("超时"), timeoutSpin);
    activeBox = new TouchCheckBox(tr("启用（参与查询与登录）"), card);
    activeBox->setChecked(true);
    form->addRow(QString(), activeBox);
    cardLayout->addLayout(form);
    auto *cardButtons = new QHBoxLayout;
    testButton = new QPushButton(tr("测试连接"), card);
    saveButton = new QPushButton(card);
    saveButton->setObjectName(QStringLiteral("primary"));
    cardButtons->addWidget(testButton);
    cardButtons->addStretch(1);
    cardButtons->addWidget(saveButton);
    cardLayout->addLayout(cardButtons);
    mainRow->addWidget(card, 2);

    auto *bottom = new QHBoxLayout;
    statusLabel = new QLabel(tr("就绪"), this);
    statusLabel->setObjectName(QStringLiteral("status"));
    auto *closeButton = new QPushButton(tr("关闭"), this);
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(closeButton);
    outer->addLayout(bottom);

    connect(list, &QListWidget::itemSelectionChanged, this, &LdapSourceDialog::onListSelectionChanged);
    connect(newButton, &QPushButton::clicked, this, &LdapSourceDialog::onNew);
    connect(saveButton, &QPushButton::clicked, this, &LdapSourceDialog::onSave);
    DefaultButton::keep(this, saveButton);
    connect(deleteButton, &QPushButton::clicked, this, &LdapSourceDialog::onDelete);
    connect(testButton, &QPushButton::clicked, this, &LdapSourceDialog::onTest);
    // textEdited fires only for user edits, so the setText calls in maskStoredPassword and
    // onAdminPwdEdited do not re-enter the handler.
    connect(passwordEdit, &QLineEdit::textEdited, this, &LdapSourceDialog::onAdminPwdEdited);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &LdapSourceDialog::statusMessage, statusLabel, &QLabel::setText);
    // Starts in the new-source state before any list arrives.
    clearForm();

    if (!manager)
        return;
    reloadSources();
    Q_EMIT statusMessage(tr("正在加载域源…"));
}

void LdapSourceDialog::clearForm()
{
    // Bumping the generation makes a pending save reply leave this form's password field alone.
    ++formGeneration;
    // An id of 0 marks a new source: onSave adds instead of updating, and onDelete refuses.
    currentId = 0;
    // An empty loaded source means no stored bind DN, so the password checks in onSave and onTest
    // never apply to a new form.
    loaded = LdapSource();
    passwordMasked = false;
    for (QLineEdit *edit : {nameEdit, uriEdit, baseDnEdit, templateEdit, filterEdit, bindDnEdit, passwordEdit})
        edit->clear();
    passwordEdit->setPlaceholderText(tr("新增源必填"));
    tlsBox->setChecked(true); // a new source requires TLS unless the administrator says otherwise
    timeoutSpin->setValue(kDefaultTimeout);
    activeBox->setChecked(true);
    deleteButton->setEnabled(false);
    saveButton->setText(tr("新增保存"));
}

void LdapSourceDialog::maskStoredPassword()
{
    // The mask is shown only when the loaded source has an admin bind DN. Example: an empty bind
    // DN gives an empty, unmasked field, and whatever is typed is sent as is.
    passwordMasked = !loaded.adminBindDn.isEmpty();
    passwordEdit->setText(passwordMasked ? kPwdMask : QString());
}

void LdapSourceDialog::loadIntoForm(const LdapSource &source)
{
    ++formGeneration;
    currentId = source.id;
    // loaded keeps the stored values that onSave, onTest and onDelete compare the form against.
    loaded = source;
    nameEdit->setText(source.name);
    uriEdit->setText(source.serverUri);
    baseDnEdit->setText(source.baseDn);
    templateEdit->setText(source.bindDnTemplate);
    filterEdit->setText(source.searchFilter);
    bindDnEdit->setText(source.adminBindDn);
    maskStoredPassword();
    passwordEdit->setPlaceholderText(tr("留空表示保留原密码"));
    tlsBox->setChecked(source.useTls);
    timeoutSpin->setValue(shownTimeout(source));
    activeBox->setChecked(source.isActive);
    deleteButton->setEnabled(true);
    saveButton->setText(tr("保存修改"));
}

LdapSource LdapSourceDialog::formToSource() const
{
    LdapSource s;
    s.id = currentId;
    s.name = nameEdit->text().trimmed();
    s.serverUri = uriEdit->text().trimmed();
    s.baseDn = baseDnEdit->text().trimmed();
    s.bindDnTemplate = templateEdit->text().trimmed();
    s.searchFilter = filterEdit->text().trimmed();
    s.adminBindDn = bindDnEdit->text().trimmed();
    // Fields are trimmed but the password is not, since spaces in it are kept. While masked, the
    // empty password stands for keeping the stored one.
    s.adminPassword = passwordMasked ? QString() : passwordEdit->text();
    s.useTls = tlsBox->isChecked();
    s.timeoutSeconds = timeoutSpin->value();
    s.isActive = activeBox->isChecked();
    return s;
}

void LdapSourceDialog::onListSelectionChanged()
{
    const int row = list->currentRow();
    // Ignores row -1 after a deselection and any row outside the loaded list.
    if (row >= 0 && row < sources.size())
        loadIntoForm(sources.at(row));
}

void LdapSourceDialog::onNew()
{
    // Deselecting may load the current row into the form through the selection signal; clearForm
    // runs last, so the form still ends up empty.
    list->clearSelection();
    list->setCurrentRow(-1);
    clearForm();
    nameEdit->setFocus();
    Q_EMIT statusMessage(tr("请填写新域源信息"));
}

void LdapSourceDialog::onAdminPwdEdited(const QString &text)
{
    if (!passwordMasked)
        return;
    // The first user edit ends the mask. Example: typing "a" after the mask gives "********a", and
    // the field becomes "a". One backspace gives seven asterisks, a prefix of the mask, and the
    // field is emptied.
    passwordMasked = false;
    if (text.startsWith(kPwdMask))
        passwordEdit->setText(text.mid(kPwdMask.size()));
    else if (text.size() < kPwdMask.size() && kPwdMask.startsWith(text))
        passwordEdit->clear();
}

void LdapSourceDialog::onSave()
{
    if (!manager)
        return;
    const LdapSource source = formToSource();
    // Name, URI and base DN are required; the other fields may be empty.
    if (source.name.isEmpty() || source.serverUri.isEmpty() || source.baseDn.isEmpty()) {
        QMessageBox::warning(this, tr("保存域源"), tr("名称、服务器 URI、Base DN 均不能为空。"));
        return;
    }
    // The library keeps a stored password only for the server and account it was entered for, so an
    // empty password (the mask kept, or the field emptied) cannot go with a change of either.
    if (currentId > 0 && source.adminPassword.isEmpty() && !loaded.adminBindDn.isEmpty()
        && (source.serverUri != loaded.serverUri || source.adminBindDn != loaded.adminBindDn)) {
        QMessageBox::warning(this, tr("保存域源"),
                             tr("服务器 URI 或管理员绑定 DN 已修改，已保存的管理员密码不会发往新的服务器或账号，"
                                "请重新输入管理员密码后再保存。"));
        passwordEdit->setFocus();
        return;
    }
    // A new source with no password asks for confirmation before saving.
    if (currentId == 0 && source.adminPassword.isEmpty()) {
        const auto answer
            = QMessageBox::question(this, tr("保存域源"), tr("未填写管理员密码，将以匿名方式绑定。确定继续吗？"),
                                    QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // Re-enabled by onSourceSaved when the reply arrives.
    saveButton->setEnabled(false);
    Q_EMIT statusMessage(tr("正在保存…"));
    saving = source;
    // The copy kept for the reply drops the typed password, so loaded never holds it afterwards.
    saving.adminPassword.clear();
    // Records which form the save came from, so onSourceSaved can tell whether the user has since
    // loaded another source or started a new one.
    saveGeneration = formGeneration;
    const auto done = [this](const LdapSourceOpAnswer &answer) { onSourceSaved(answer); };
    if (currentId <= 0)
        manager->addLdapSource(this, source, done);
    else
        manager->updateLdapSource(this, source, done);
}

void LdapSourceDialog::onDelete()
{
    // Nothing is deleted unless a stored source is loaded.
    if (!manager || currentId < 1)
        return;
    const auto answer = QMessageBox::warning(
        this, tr("删除域源"),
        tr("确定删除域源「%1」吗？\n已导入的影子用户会保留（审计需要），但将无法再通过该源登录。").arg(loaded.name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    deleteButton->setEnabled(false);
    Q_EMIT statusMessage(tr("正在删除…"));
    // The reply goes to onSourceSaved, which reads the operation from the answer.
    manager->deleteLdapSource(this, currentId, [this](const LdapSourceOpAnswer &answer) { onSourceSaved(answer); });
}

void LdapSourceDialog::onTest()
{
    if (!manager)
        return;
    const QString uri = uriEdit->text().trimmed();
    if (uri.isEmpty()) {
        QMessageBox::warning(this, tr("测试连接"), tr("请先填写服务器 URI。"));
        return;
    }
    const QString bindDn = bindDnEdit->text().trimmed();
    // Name, base DN and filter are not compared, since the connection test does not use them.
    if (passwordMasked) {
        // Only the stored source's own test reaches the stored password, and only for the
        // settings it was stored with.
        if (uri != loaded.serverUri || bindDn != loaded.adminBindDn || timeoutSpin->value() != shownTimeout(loaded)
            || tlsBox->isChecked() != loaded.useTls) {
            QMessageBox::warning(this, tr("测试连接"),
                                 tr("服务器 URI、管理员绑定 DN、TLS 或超时已修改，请重新输入管理员密码后再测试。"));
            return;
        }
        testButton->setEnabled(false);
        Q_EMIT statusMessage(tr("正在测试连接…"));
        manager->testSource(this, currentId, [this](const LdapTestAnswer &answer) {
            onConnTested(answer);
            Q_EMIT storedSourceTested(answer);
        });
        return;
    }
    testButton->setEnabled(false);
    Q_EMIT statusMessage(tr("正在测试连接…"));
    // The unmasked path tests exactly what is typed, an empty password included. It emits a signal
    // different from the stored-source test.
    manager->testLdapConnection(this, uri, tlsBox->isChecked(), bindDn, passwordEdit->text(), timeoutSpin->value(),
                                [this](const LdapTestAnswer &answer) {
                                    onConnTested(answer);
                                    Q_EMIT connectionTested(answer);
                                });
}

void LdapSourceDialog::reloadSources()
{
    if (manager)
        manager->loadSources(this, false, [this](const LdapSourcesAnswer &answer) { onSourcesLoaded(answer); });
}

void LdapSourceDialog::onSourceSaved(const LdapSourceOpAnswer &answer)
{
    // The guard emits sourceSaved on every return path, after the dialog has updated itself.
    const auto report = qScopeGuard([this, &answer] { Q_EMIT sourceSaved(answer); });
    saveButton->setEnabled(true);
    // The delete button is re-enabled only while a stored source is loaded.
    deleteButton->setEnabled(currentId > 0);
    const LdapSourceOp op = answer.op;
    const QString opText = op == LdapSourceOp::Delete   ? tr("删除")
                           : op == LdapSourceOp::Update ? tr("修改")
                                                        : tr("新增");
    if (!answer.outcome.ok()) {
        QMessageBox::warning(this, tr("%1域源失败").arg(opText),
                             tr("%1域源失败：%2").arg(opText, errorText(answer.outcome)));
        // The status line carries the error code, while the box shows the full text.
        statusHold->outcome(tr("%1域源失败（错误码 %2）").arg(opText).arg(answer.outcome.code));
        return;
    }
    // changed records that at least one save or delete succeeded.
    changed = true;
    statusHold->outcome(tr("%1域源成功").arg(opText));
    if (op == LdapSourceOp::Delete) {
        // After a delete the form is reset to the new-source state.
        clearForm();
    } else if (saveGeneration == formGeneration) {
        // The typed password is stored now: the field no longer holds it. An updated source is
        // what the library stores from here on, so the mask and the stored-password test follow it.
        if (op == LdapSourceOp::Update && saving.id == currentId) {
            loaded = saving;
            maskStoredPassword();
        } else {
            // For an add, or an update of a source no longer loaded, the field is emptied and left
            // unmasked.
            passwordMasked = false;
            passwordEdit->clear();
        }
    }
    // The list is reloaded after every successful operation.
    reloadSources();
}

void LdapSourceDialog::onConnTested(const LdapTestAnswer &answer)
{
    testButton->setEnabled(true);
    // Re-enables the test button whichever test path ran.
    reportConnectionTest(this, answer, [this](const QString &text) { Q_EMIT statusMessage(text); });
}

void LdapSourceDialog::onSourcesLoaded(const LdapSourcesAnswer &answer)
{
    // The guard emits sourcesLoaded on every return path, including the failure path.
    const auto report = qScopeGuard([this, &answer] { Q_EMIT sourcesLoaded(answer); });
    // On failure the previous list and form stay as they were.
    if (!answer.outcome.ok()) {
        const QString text = errorText(answer.outcome);
        Q_EMIT statusMessage(text);
        QMessageBox::warning(this, tr("加载域源失败"), text);
        return;
    }
    sources = answer.sources;
    {
        // Blocked so that clearing the list does not run onListSelectionChanged. The form keeps
        // its content and currentId, but no row is selected.
        const QSignalBlocker blocker(list);
        list->clear();
        // Rows are added in the same order as sources, so a list row indexes sources directly.
        for (const LdapSource &s : sources) {
            // An inactive source gets an extra mark after its URI; the tooltip shows the full text
            // that elision may cut.
            const QString text = tr("%1 [%2]%3").arg(s.name, s.serverUri, s.isActive ? QString() : tr("（停用）"));
            auto *item = new QListWidgetItem(text, list);
            item->setToolTip(text);
        }
    }
    statusHold->note(tr("共 %1 个域源").arg(sources.size()));
}

} // namespace sorvane
