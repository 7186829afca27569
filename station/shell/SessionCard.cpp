// Builds the session card and fills it from a profile; it reads no session state itself.
#include "SessionCard.h"

#include "Rights.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

namespace {

static_assert(SessionCard::kChipCount == kRightCount, "a chip for every right");

const char kCaptionSheet[] = "QLabel { background: transparent; color: #5F6B7B; font-size: 12px; }";
const char kValueSheet[] = "QLabel { background: transparent; color: #111C28; font-size: 12px; }";
const char kChipOff[] = "QLabel { background: #EDF1F6; color: #8FA1B4; border: 1px solid #D3DBE4; "
                        "border-radius: 4px; padding: 3px 9px; font-size: 11px; }";
const char kChipOn[] = "QLabel { background: #E8F0FA; color: #174A8C; border: 1px solid #BCD0EA; "
                       "border-radius: 4px; padding: 3px 9px; font-size: 11px; }";
const char kRoleAdmin[] = "QLabel { background: #1E5AA8; color: #F7FAFD; border-radius: 4px; "
                          "padding: 3px 10px; font-size: 11px; }";
const char kRoleUser[] = "QLabel { background: #C3CFDC; color: #454F5C; border-radius: 4px; "
                         "padding: 3px 10px; font-size: 11px; }";
const char kLockSheet[] = "QPushButton {  background: #1E5AA8; color: #F7FAFD; border: none; border-radius: 6px;"
                          "  padding: 8px 20px; font-size: 13px;}QPushButton:hover { background: #174A8C; }"
                          "QPushButton:pressed { background: #123C73; }";
const char kPlainSheet[] = "QPushButton {  background: #DDE4EC; color: #454F5C; border: 1px solid #8FA1B4; "
                           "border-radius: 6px;  padding: 8px 20px; font-size: 13px;}"
                           "QPushButton:hover { background: #C5D8EF; color: #111C28; }";

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet("QFrame { background: #D3DBE4; border: none; }");
    return line;
}

QLabel *sheetLabel(const QString &text, const char *sheet, const char *name = nullptr)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(QString::fromUtf8(sheet));
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton *cardButton(const QString &text, const char *sheet)
{
    auto *button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString::fromUtf8(sheet));
    return button;
}

} // namespace

SessionCard::SessionCard(QWidget *parent) : QWidget(parent)
{
    setObjectName("sessionCard");
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("QWidget#sessionCard {  background: #FFFFFF;  border: 1px solid #B2BFCE;  border-radius: 12px;}");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    avatar = sheetLabel("U", "QLabel {  background: #1E5AA8;  color: #F7FAFD;  border-radius: 22px;  font-size: 19px;"
                             "  font-weight: bold;  qproperty-alignment: AlignCenter;}", "avatarLabel");
    avatar->setFixedSize(44, 44);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    userName = sheetLabel(tr("未登录"),
                          "QLabel { background: transparent; font-size: 17px; font-weight: bold; color: #111C28; }",
                          "userNameLabel");
    accountType = sheetLabel(tr("账号来源：--"), "QLabel { background: transparent; font-size: 12px; color: #5F6B7B; }",
                             "accountTypeLabel");
    names->addWidget(userName);
    names->addWidget(accountType);
    role = sheetLabel(tr("普通用户"), kRoleUser, "roleLabel");
    header->addWidget(avatar);
    header->addLayout(names, 1);
    header->addWidget(role, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(divider());

    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(18);
    facts->setVerticalSpacing(5);
    facts->setColumnStretch(2, 1);
    const auto fact = [&](int row, const QString &caption, const QString &value, const char *name) {
        facts->addWidget(sheetLabel(caption, kCaptionSheet), row, 0);
        QLabel *label = sheetLabel(value, kValueSheet, name);
        facts->addWidget(label, row, 1);
        return label;
    };
    loginTimeValue = fact(0, tr("登录时间"), "--", "loginTimeValue");
    durationValue = fact(1, tr("在线时长"), "--", "durationValue");
    fact(2, tr("会话校验"), tr("每 30 秒校验，失效即要求重新登录"), "validateValue");
    layout->addLayout(facts);
    layout->addWidget(divider());

    layout->addWidget(sheetLabel(tr("权限范围（高亮为已授予）"), kCaptionSheet));
    QHBoxLayout *rows[2] = {new QHBoxLayout, new QHBoxLayout};
    for (int i = 0; i < kChipCount; ++i) {
        QLabel *chip = sheetLabel(chipName(i), kChipOff);
        chip->setProperty("permName", chipName(i));
        chips << chip;
        QHBoxLayout *row = rows[i < 4 ? 0 : 1];
        row->setSpacing(6);
        row->addWidget(chip);
    }
    for (QHBoxLayout *row : rows) {
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addWidget(divider());

    QLabel *note = sheetLabel(tr("关键操作需重新验证身份，全过程留痕且不可撤销"),
                              "QLabel { background: transparent; color: #5F6B7B; font-size: 11px; }");
    note->setWordWrap(true);
    layout->addWidget(note);

    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    QPushButton *lock = cardButton(tr("锁定"), kLockSheet);
    changePasswordButton = cardButton(tr("修改密码"), kPlainSheet);
    changePasswordButton->setObjectName("changePasswordButton");
    changePasswordButton->hide();
    QPushButton *logout = cardButton(tr("登出"), kPlainSheet);
    QPushButton *exitButton = cardButton(tr("退出"), kPlainSheet);
    buttons->addWidget(lock);
    buttons->addWidget(changePasswordButton);
    buttons->addWidget(logout);
    buttons->addWidget(exitButton);
    buttons->addStretch(0);
    layout->addLayout(buttons);
    connect(lock, &QPushButton::clicked, this, &SessionCard::lockRequested);
    connect(logout, &QPushButton::clicked, this, &SessionCard::logoutRequested);
    connect(changePasswordButton, &QPushButton::clicked, this, &SessionCard::changePasswordRequested);
    connect(exitButton, &QPushButton::clicked, this, &SessionCard::exitRequested);

    adjustSize();
}

void SessionCard::setProfile(const SessionProfile &profile)
{
    const bool admin = profile.signedIn && (profile.permissions & kAdminBit);
    avatar->setText(profile.signedIn ? initialOf(profile.username) : QStringLiteral("U"));
    userName->setText(profile.signedIn ? profile.username : tr("未登录"));
    role->setText(admin ? tr("Administrator 管理员") : tr("普通用户"));
    role->setStyleSheet(QString::fromUtf8(admin ? kRoleAdmin : kRoleUser));
    if (!profile.signedIn)
        accountType->setText(tr("账号来源：--"));
    else
        accountType->setText(profile.domainUser ? tr("账号来源：LDAP 域账户") : tr("账号来源：本地账户"));
    // A directory password is the directory's to change.
    const bool local = profile.signedIn && !profile.domainUser;
    if (changePasswordButton->isVisibleTo(this) != local) {
        changePasswordButton->setVisible(local);
        adjustSize();
    }
    loginTime = profile.signedIn ? profile.loginTime : QDateTime();
    loginTimeValue->setText(loginTime.isValid() ? loginTime.toString("yyyy-MM-dd HH:mm:ss") : QStringLiteral("--"));
    for (int i = 0; i < kChipCount; ++i) {
        const bool granted = profile.signedIn && (profile.permissions & chipBit(i));
        chips[i]->setStyleSheet(QString::fromUtf8(granted ? kChipOn : kChipOff));
        chips[i]->setProperty("granted", granted);
    }
}

void SessionCard::setDuration(const QDateTime &now)
{
    durationValue->setText(loginTime.isValid() ? durationText(loginTime.secsTo(now)) : QStringLiteral("--"));
}

QString SessionCard::durationText(qint64 seconds)
{
    const qint64 s = qMax<qint64>(0, seconds);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    if (h > 0)
        return tr("%1 小时 %2 分 %3 秒").arg(h).arg(m).arg(r);
    if (s % 3600 < 60)
        return tr("%1 秒").arg(r);
    return tr("%1 分 %2 秒").arg(m).arg(r);
}

QString SessionCard::initialOf(const QString &username)
{
    if (username.isEmpty())
        return QStringLiteral("U");
    // A character outside the basic plane takes two UTF-16 units.
    return username.left(username.at(0).isHighSurrogate() ? 2 : 1).toUpper();
}

quint32 SessionCard::chipBit(int i)
{
    return kRights[i].bit;
}

QString SessionCard::chipName(int i)
{
    return rightName(kRights[i]);
}

} // namespace sorvane
