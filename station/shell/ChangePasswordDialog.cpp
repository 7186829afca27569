/*
 * Builds the password-change dialog and sends at most one change request at a time through the
 * session manager. The constructor puts three password fields in a card, with captions of one
 * shared width. onSubmit checks the input locally in a fixed order: the new password is not empty,
 * the current one is present unless required, the setup rule passes, and the new one differs from
 * the current one. Only then does it lock the fields and send the request. onPasswordChanged takes
 * the answer, emits passwordAnswered, and either wipes the fields and accepts or shows hintFor's
 * text and moves the focus.
 */
#include "ChangePasswordDialog.h"

#include "ErrorText.h"
#include "ProductName.h"
#include "SecretWipe.h"
#include "SessionManager.h"
#include "SetupPasswordRule.h"
#include "SignInSheet.h"

#include <orvik_auth.h>

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvane {

namespace {

constexpr int kWidth = 440;

using SignInSheet::passwordField;

} // namespace

// manager may be null; the subtitle then shows an empty user name and onSubmit returns without
// sending anything.
ChangePasswordDialog::ChangePasswordDialog(SessionManager *manager, const StationSettings &settings, bool required,
                                           QWidget *parent)
    : QDialog(parent), manager(manager), example(settings.setupExamplePassword()), required(required)
{
    setWindowTitle(productName() + tr(" — 修改密码"));
    SignInSheet::markDialog(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);

    auto *title = new QLabel(tr("修改密码"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    const QString user = manager ? manager->username() : QString();
    auto *subtitle = new QLabel(
        required ? tr("账户 %1 须先设置只有本人知道的新密码").arg(user) : tr("为账户 %1 设置新密码").arg(user), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);
    layout->addSpacing(20);

    QVBoxLayout *cardLayout = nullptr;
    QFrame *card = SignInSheet::card(&cardLayout, this);

    currentEdit = passwordField(required ? tr("初始密码（可留空）") : tr("请输入当前密码"), card);
    newEdit = passwordField(tr("≥8 位，含大小写/数字/符号"), card);
    confirmEdit = passwordField(tr("再次输入新密码"), card);
    const QString captions[] = {tr("当前密码"), tr("新密码"), tr("确认密码")};
    QLineEdit *fields[] = {currentEdit, newEdit, confirmEdit};
    // The captions share one width, that of the longest in the dialog's font.
    int captionWidth = 0;
    for (const QString &caption : captions)
        captionWidth = std::max(captionWidth, QFontMetrics(font()).horizontalAdvance(caption));
    // Index i pairs captions[i] with fields[i]; both arrays hold three entries in the same order:
    // current, new, confirm.
    for (int i = 0; i < 3; ++i) {
        auto *row = new QHBoxLayout;
        auto *caption = new QLabel(captions[i], card);
        // The extra 8 pixels keep the longest caption from touching its field.
        caption->setFixedWidth(captionWidth + 8);
        caption->setBuddy(fields[i]);
        row->addWidget(caption);
        row->addWidget(fields[i], 1);
        cardLayout->addLayout(row);
    }
    cardLayout->addSpacing(16);

    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(required ? tr("取消并登出") : tr("取消"), card);
    cancelButton->setObjectName(QStringLiteral("secondary"));
    cancelButton->setAutoDefault(false);
    submitButton = new QPushButton(tr("确认修改"), card);
    submitButton->setObjectName(QStringLiteral("primary"));
    // Return in any field submits; the button stays the default while a request runs, when a
    // second submit is simply ignored.
    submitButton->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(submitButton);
    cardLayout->addLayout(buttons);
    layout->addWidget(card, 1);

    layout->addSpacing(12);
    hintLabel = SignInSheet::hintLabel(this);
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);

    connect(submitButton, &QPushButton::clicked, this, &ChangePasswordDialog::onSubmit);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Room for two lines of hint, the longest the library's answers take.
    SignInSheet::fixSize(this, hintLabel, kWidth, 2);
    (required ? newEdit : currentEdit)->setFocus(Qt::OtherFocusReason);
}

ChangePasswordDialog::~ChangePasswordDialog()
{
    clearPasswords();
}

// Outcomes from other libraries go to the shared errorText. An auth code not listed here is shown
// with its number, so an unexpected refusal can still be reported.
QString ChangePasswordDialog::hintFor(const Outcome &outcome)
{
    if (outcome.from != Library::Auth)
        return errorText(outcome);
    const int code = outcome.code;
    switch (code) {
    case ORVIK_AUTH_ERR_BAD_CREDENTIALS: return tr("当前密码不正确");
    case ORVIK_AUTH_ERR_INVALID_ARG: return tr("新密码未被接受：须满足密码策略，且不能与当前密码或初始密码相同");
    case ORVIK_AUTH_ERR_NOT_SUPPORTED: return tr("域账户的密码请在域中修改");
    // Both codes mean the session can no longer change the password, so they share one text that
    // sends the user back to sign in.
    case ORVIK_AUTH_ERR_SESSION_INVALID:
    case ORVIK_AUTH_ERR_NOT_INITIALIZED: return tr("会话已失效，请重新登录");
    case ORVIK_AUTH_ERR_DATABASE: return storageFailureText(code);
    default: return tr("修改失败（错误码 %1），请重试").arg(code);
    }
}

// Read-only rather than disabled, so the fields keep their text and the default button still takes
// Return. The busy text is set only when entering busy; the answer's handler replaces it or closes
// the dialog.
void ChangePasswordDialog::setBusy(bool busy)
{
    for (QLineEdit *field : {currentEdit, newEdit, confirmEdit})
        field->setReadOnly(busy);
    SignInSheet::setHintState(hintLabel, busy ? QStringLiteral("busy") : QString());
    if (busy)
        hintLabel->setText(tr("正在修改…"));
}

// Called after a successful change and again on destruction, so the typed passwords leave the
// fields either way.
void ChangePasswordDialog::clearPasswords()
{
    for (QLineEdit *field : {currentEdit, newEdit, confirmEdit})
        field->clear();
}

void ChangePasswordDialog::onSubmit()
{
    // One request at a time: a second click or Return while the worker answers sends nothing.
    if (pending || !manager)
        return;
    const QString current = currentEdit->text();
    const QString fresh = newEdit->text();
    if (fresh.isEmpty()) {
        hintLabel->setText(tr("请输入新密码"));
        return;
    }
    // While a change is required the library accepts an empty current password, so only the
    // optional case insists on one.
    if (current.isEmpty() && !required) {
        hintLabel->setText(tr("请输入当前密码"));
        return;
    }
    // An empty password cannot reach the rule: it was refused above.
    const auto verdict = SetupPasswordRule::checkPassword(fresh, confirmEdit->text(), example);
    if (verdict != SetupPasswordRule::Accepted) {
        hintLabel->setText(SetupPasswordRule::hint(verdict, example, tr("请输入新密码"), tr("示例密码不能用作密码")));
        return;
    }
    // Checked after the rule, so a pair that fails the rule gets the rule's hint first. Identical
    // passwords that pass the rule are still refused here without a request.
    if (fresh == current) {
        hintLabel->setText(tr("新密码不能与当前密码或初始密码相同"));
        return;
    }
    // pending is set before the call, so a Return pressed while the worker answers is dropped by
    // the check at the top.
    pending = true;
    setBusy(true);
    manager->changePassword(this, current, fresh, confirmEdit->text(),
                            [this](const Outcome &outcome) { onPasswordChanged(outcome); });
}

void ChangePasswordDialog::onPasswordChanged(const Outcome &outcome)
{
    // Unlocked before the signal, so listeners see the dialog as idle again.
    pending = false;
    setBusy(false);
    Q_EMIT passwordAnswered(outcome);
    if (outcome.ok()) {
        clearPasswords();
        accept();
        return;
    }
    // On failure the fields keep their text so the user can correct only what was refused.
    hintLabel->setText(hintFor(outcome));
    (outcome == authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS) ? currentEdit : newEdit)->setFocus(Qt::OtherFocusReason);
}

} // namespace sorvane
