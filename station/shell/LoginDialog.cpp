/*
 * The sign-in dialog. It builds its form from SignInSheet pieces and sends the name, trimmed and
 * cut at an '@', with the password to SessionManager::authenticate. On the answer it closes or
 * shows a hint chosen from the result. setBusy disables the fields and the button for the length
 * of a request, and onSubmit uses that state as its guard. When demo credentials are enabled and
 * complete, a fill button copies them into the fields; otherwise the password it holds is wiped at
 * once.
 */
#include "LoginDialog.h"

#include "DefaultButton.h"
#include "ErrorText.h"
#include "ProductName.h"
#include "SecretWipe.h"
#include "SessionManager.h"
#include "SignInSheet.h"
#include "UserDataProtection.h"

#include <orvik_auth.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 380;
// 36 pixels taller than kHeight, for the demo row.
constexpr int kHeightWithDemo = 416;

QHBoxLayout *fieldRow(const QString &label, QLineEdit *field)
{
    auto *row = new QHBoxLayout;
    auto *caption = new QLabel(label, field->parentWidget());
    // A fixed width, so both fields start at the same x.
    caption->setFixedWidth(60);
    row->addWidget(caption);
    row->addWidget(field, 1);
    return row;
}

} // namespace

LoginDialog::LoginDialog(SessionManager *manager, QWidget *parent)
    : LoginDialog(manager, StationSettings::forProgram(), parent)
{}

LoginDialog::LoginDialog(SessionManager *manager, const StationSettings &settings, QWidget *parent)
    : QDialog(parent), manager(manager)
{
    setWindowTitle(productName() + tr(" — 登录"));
    SignInSheet::markDialog(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);

    auto *title = new QLabel(productName(), this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *subtitle = new QLabel(tr("21 CFR Part 11 受控"), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(20);

    QVBoxLayout *cardLayout = nullptr;
    QFrame *card = SignInSheet::card(&cardLayout, this);

    userEdit = new QLineEdit(card);
    userEdit->setPlaceholderText(tr("请输入用户名"));
    cardLayout->addLayout(fieldRow(tr("用户名"), userEdit));

    passwordEdit = SignInSheet::passwordField(tr("请输入密码"), card);
    cardLayout->addLayout(fieldRow(tr("密码"), passwordEdit));
    cardLayout->addSpacing(16);

    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(tr("取消"), card);
    cancelButton->setObjectName(QStringLiteral("secondary"));
    // Focusing Cancel never makes it the button that Return presses.
    cancelButton->setAutoDefault(false);
    loginButton = new QPushButton(tr("登录"), card);
    loginButton->setObjectName(QStringLiteral("primary"));
    buttons->addWidget(cancelButton);
    buttons->addWidget(loginButton);
    cardLayout->addLayout(buttons);
    layout->addWidget(card, 1);

    layout->addSpacing(12);
    hintLabel = SignInSheet::hintLabel(this);
    layout->addWidget(hintLabel);

    // The file is read only when the settings allow the fill.
    if (settings.demoCredentialsEnabled())
        demo = DemoCredentials::read(settings.demoCredentialsPath(), UserDataProtection());
    if (demo.isComplete()) {
        layout->addSpacing(6);
        auto *demoRow = new QHBoxLayout;
        auto *demoHint = new QLabel(tr("演示模式 · 忘记密码？点右侧按钮一键填入凭据"), this);
        demoHint->setObjectName(QStringLiteral("demoHint"));
        demoHint->setToolTip(tr("由首次运行时创建；凭据仅保存在本机演示目录中"));
        auto *fillButton = new QPushButton(tr("一键填入"), this);
        fillButton->setObjectName(QStringLiteral("secondary"));
        fillButton->setAutoDefault(false);
        fillButton->setToolTip(tr("填入首次运行时创建的管理员用户名与密码"));
        demoRow->addWidget(demoHint, 1);
        demoRow->addWidget(fillButton);
        layout->addLayout(demoRow);
        connect(fillButton, &QPushButton::clicked, this, &LoginDialog::fillDemo);
        setFixedSize(kWidth, kHeightWithDemo);
    } else {
        // A name without a restorable password, or the reverse, offers no fill, and whatever was
        // read is wiped here.
        demo.wipe();
        setFixedSize(kWidth, kHeight);
    }

    DefaultButton::keep(this, loginButton);
    connect(loginButton, &QPushButton::clicked, this, &LoginDialog::onSubmit);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    userEdit->setFocus(Qt::OtherFocusReason);
}

QString LoginDialog::normalizedName(const QString &typed)
{
    // "user1@lab" becomes "user1". "@lab" stays as typed, because the cut needs at least one
    // character before the '@'.
    QString name = typed.trimmed();
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at > 0)
        name.truncate(at);
    return name;
}

// Account states come first: they mean the directory took the password, so a code must not hide
// them.
QString LoginDialog::hintForCode(int code, int accountState)
{
    // The directory took the password but the account must first be seen to in the domain.
    if (accountState == ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED || accountState == ORVIK_AUTH_DIR_STATE_MUST_CHANGE)
        return tr("域账号密码已过期或须修改，请先在域中修改密码");
    if (accountState == ORVIK_AUTH_DIR_STATE_DISABLED || accountState == ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED)
        return tr("域账号已停用或已过期，请联系管理员");
    if (isStorageFailure(code))
        return storageFailureText(code);
    if (code == ORVIK_AUTH_ERR_LOCKED)
        return tr("连续失败次数过多，账户已锁定，请稍后再试");
    if (code == ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED)
        return authErrorText(code);
    if (code == ORVIK_AUTH_ERR_PERMISSION_DENIED)
        return tr("域账号验证通过，但尚未获得本系统授权，请联系管理员");
    // Any code in the closed range between these two constants counts as an unavailable service.
    if (code <= ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED && code >= ORVIK_AUTH_ERR_LDAP_SEARCH)
        return tr("认证服务暂不可用，请稍后重试");
    // Anything else, unknown codes included, shows the wrong-name-or-password text.
    return tr("登录失败：用户名或密码错误");
}

void LoginDialog::setBusy(bool busy)
{
    userEdit->setEnabled(!busy);
    passwordEdit->setEnabled(!busy);
    loginButton->setEnabled(!busy);
    if (busy)
        hintLabel->setText(tr("登录中…"));
    SignInSheet::setHintState(hintLabel, busy ? QStringLiteral("busy") : QString());
}

void LoginDialog::onSubmit()
{
    // One request at a time: a second click or Return while the worker answers sends nothing.
    if (!loginButton->isEnabled() || manager == nullptr)
        return;
    // Trimmed here for the empty check; normalizedName trims again, which changes nothing.
    const QString typed = userEdit->text().trimmed();
    const QString password = passwordEdit->text();
    if (typed.isEmpty() || password.isEmpty()) {
        hintLabel->setText(tr("请输入用户名和密码"));
        return;
    }
    setBusy(true);
    manager->authenticate(this, normalizedName(typed), password,
                          [this](const LoginResult &result) { onAuthenticated(result); });
}

void LoginDialog::onAuthenticated(const LoginResult &result)
{
    // Runs before the check, so the fields are enabled again whether the dialog closes or stays.
    setBusy(false);
    // A sign-in refused for the station's use command is settled here too: the window says why.
    if (result.outcome.ok() || !result.cmdPermitted) {
        accept();
        return;
    }
    // The trail's own code came with its failure, just before this answer.
    hintLabel->setText(result.outcome == stationOutcome(kTrailDown)
                           ? trailFailureText(manager->trailFailure())
                           : hintForCode(result.outcome.code, result.accountState));
    // The password is kept; the focus returns to it for correction.
    passwordEdit->setFocus(Qt::OtherFocusReason);
}

void LoginDialog::fillDemo()
{
    // Only the password needs a separate copy; the name is not wiped.
    userEdit->setText(demo.user());
    // The field gets a copy of its own, so the one held here can still be overwritten later.
    passwordEdit->setText(unsharedCopy(demo.password()));
    hintLabel->setText(tr("已填入首次创建的管理员凭据，点击「登录」继续"));
    SignInSheet::setHintState(hintLabel, QStringLiteral("filled"));
    loginButton->setFocus(Qt::OtherFocusReason);
}

} // namespace sorvane
