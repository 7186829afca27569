#include "SetupDialog.h"

#include "AccountNames.h"
#include "DefaultButton.h"
#include "DemoCredentials.h"
#include "ErrorText.h"
#include "ProductName.h"
#include "SecretWipe.h"
#include "SignInSheet.h"
#include "SessionManager.h"
#include "SetupPasswordRule.h"
#include "UserDataProtection.h"

#include <orvik_auth.h>

#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

namespace {

constexpr int kWidth = 440;

using SignInSheet::passwordField;

} // namespace

SetupDialog::SetupDialog(SessionManager *manager, QWidget *parent)
    : SetupDialog(manager, StationSettings::forProgram(), parent)
{}

SetupDialog::SetupDialog(SessionManager *manager, const StationSettings &settings, QWidget *parent)
    : QDialog(parent), manager(manager), settings(settings)
{
    setWindowTitle(productName() + tr(" — 初始设置"));
    SignInSheet::markDialog(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);

    auto *title = new QLabel(tr("创建初始管理员"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(16);

    QVBoxLayout *cardLayout = nullptr;
    QFrame *card = SignInSheet::card(&cardLayout, this);
    auto *form = new QFormLayout;
    // In the card first, so that the captions of its rows are made under it too.
    cardLayout->addLayout(form);
    form->setSpacing(12);
    form->setVerticalSpacing(12);
    // Beside a label the password field of a 440-pixel dialog is too narrow for its placeholder,
    // which would be cut; above, each field gets the card's whole width.
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    userEdit = new QLineEdit(card);
    userEdit->setPlaceholderText(tr("管理员用户名"));
    passwordEdit = passwordField(tr("密码（≥8 位，须含大小写/数字/符号）"), card);
    confirmEdit = passwordField(tr("再次输入密码"), card);
    form->addRow(tr("用户名"), userEdit);
    form->addRow(tr("密码"), passwordEdit);
    form->addRow(tr("确认密码"), confirmEdit);
    cardLayout->addSpacing(16);
    createButton = new QPushButton(tr("创建"), card);
    createButton->setObjectName(QStringLiteral("primary"));
    // Return in any field creates, as a user of a form expects.
    DefaultButton::keep(this, createButton);
    cardLayout->addWidget(createButton);
    layout->addWidget(card);

    layout->addSpacing(12);
    hintLabel = SignInSheet::hintLabel(this);
    layout->addWidget(hintLabel);

    connect(createButton, &QPushButton::clicked, this, &SetupDialog::onSubmit);

    SignInSheet::fixSize(this, hintLabel, kWidth, 1);
    userEdit->setFocus(Qt::OtherFocusReason);
}

SetupDialog::~SetupDialog()
{
    forgetSubmitted();
}

void SetupDialog::forgetSubmitted()
{
    wipeSecret(sentPassword);
    sentName.clear();
}

void SetupDialog::onSubmit()
{
    // One request at a time: a second click or Return while the worker answers sends nothing.
    if (pending || manager == nullptr)
        return;
    const QString name = userEdit->text().trimmed();
    const QString password = passwordEdit->text();
    const QString example = settings.setupExamplePassword();
    // The library stores a name whole or not at all: one that does not fit is refused here.
    const QString tooLong = accountNameTooLong(name);
    if (!tooLong.isEmpty()) {
        hintLabel->setText(tooLong);
        return;
    }
    const auto verdict = SetupPasswordRule::check(name, password, confirmEdit->text(), example);
    if (verdict != SetupPasswordRule::Accepted) {
        hintLabel->setText(
            SetupPasswordRule::hint(verdict, example, tr("请填写用户名和密码"), tr("示例密码不能用作管理员密码")));
        return;
    }
    pending = true;
    sentName = name;
    sentPassword = unsharedCopy(password);
    createButton->setEnabled(false);
    hintLabel->clear();
    manager->createInitialAdmin(this, sentName, sentPassword,
                                [this](const Outcome &outcome) { onAdminCreated(outcome); });
}

void SetupDialog::onAdminCreated(const Outcome &outcome)
{
    pending = false;
    createButton->setEnabled(true);
    Q_EMIT adminCreated(outcome);
    if (outcome.ok()) {
        // A file that cannot be written only costs the one-click fill.
        if (settings.demoCredentialsEnabled())
            DemoCredentials::write(settings.demoCredentialsPath(), sentName, sentPassword, UserDataProtection());
        forgetSubmitted();
        accept();
        return;
    }
    forgetSubmitted();
    if (outcome == authOutcome(ORVIK_AUTH_ERR_EXISTS))
        hintLabel->setText(tr("该用户名已存在，请更换"));
    else if (outcome == authOutcome(ORVIK_AUTH_ERR_INVALID_ARG))
        hintLabel->setText(tr("密码不满足安全策略：8 位以上，含大小写/数字/符号"));
    // An administrator whose creation the trail cannot record is not made; the trail's own code
    // came with its failure, just before this answer.
    else if (outcome == stationOutcome(kTrailDown))
        hintLabel->setText(trailFailureText(manager->trailFailure()));
    else
        hintLabel->setText(tr("创建失败（错误码 %1），请重试").arg(outcome.code));
}

} // namespace sorvane
