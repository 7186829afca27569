// Builds the session card and fills it from a profile; it reads no session state itself.
#include "SessionCard.h"

#include "Look.h"
#include "Rights.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// chipBit and chipName index kRights directly by chip number, so the card's fixed chip count has
// to equal the number of rights.
static_assert(SessionCard::kChipCount == kRightCount, "a chip for every right");

// The look styles the card's parts by these object names.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("sessionDivider"));
    line->setFrameShape(QFrame::HLine);
    // The fixed height of one pixel keeps the line from taking a share of the layout's spare
    // height.
    line->setFixedHeight(1);
    return line;
}

QLabel *namedLabel(const QString &text, const char *name)
{
    // The label is created without a parent; the layout it joins reparents it to the card.
    auto *label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton *cardButton(const QString &text, const char *name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

SessionCard::SessionCard(QWidget *parent) : QWidget(parent)
{
    setObjectName("sessionCard");
    // Without WA_StyledBackground, a style sheet does not paint the background of a plain QWidget
    // subclass such as this one.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    // "U" is the placeholder until a profile arrives, the same initial that initialOf gives for an
    // empty name.
    avatar = namedLabel("U", "avatarLabel");
    avatar->setFixedSize(44, 44);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    userName = namedLabel(tr("未登录"), "userNameLabel");
    accountType = namedLabel(tr("账号来源：--"), "accountTypeLabel");
    names->addWidget(userName);
    names->addWidget(accountType);
    role = namedLabel(tr("普通用户"), "roleLabel");
    header->addWidget(avatar);
    // Stretch 1 gives the name column all spare width, which pushes the role label to the right
    // edge.
    header->addLayout(names, 1);
    header->addWidget(role, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(divider());

    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(18);
    facts->setVerticalSpacing(5);
    // Column 2 holds no widgets; stretching it keeps the captions and values at their natural
    // widths on the left.
    facts->setColumnStretch(2, 1);
    // Puts a caption in column 0 and a value in column 1 of the row, and returns the value label
    // so the caller can update it later.
    const auto fact = [&](int row, const QString &caption, const QString &value, const char *name) {
        facts->addWidget(namedLabel(caption, "sessionCaption"), row, 0);
        QLabel *label = namedLabel(value, name);
        facts->addWidget(label, row, 1);
        return label;
    };
    loginTimeValue = fact(0, tr("登录时间"), "--", "loginTimeValue");
    durationValue = fact(1, tr("在线时长"), "--", "durationValue");
    // The session-check line never changes, so its label is not kept.
    fact(2, tr("会话校验"), tr("每 30 秒校验，失效即要求重新登录"), "validateValue");
    layout->addLayout(facts);
    layout->addWidget(divider());

    layout->addWidget(namedLabel(tr("权限范围（高亮为已授予）"), "sessionCaption"));
    QHBoxLayout *rows[2] = {new QHBoxLayout, new QHBoxLayout};
    for (int i = 0; i < kChipCount; ++i) {
        QLabel *chip = namedLabel(chipName(i), "permChip");
        // The name is also stored as a dynamic property, so a style sheet can select a single chip
        // by it.
        chip->setProperty("permName", chipName(i));
        chips << chip;
        // Chips 0 to 3 go on the first row and 4 to 6 on the second: seven chips make rows of four
        // and three.
        QHBoxLayout *row = rows[i < 4 ? 0 : 1];
        row->setSpacing(6);
        row->addWidget(chip);
    }
    for (QHBoxLayout *row : rows) {
        // The trailing stretch packs each row's chips to the left.
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addWidget(divider());

    QLabel *note = namedLabel(tr("关键操作需重新验证身份，全过程留痕且不可撤销"), "sessionNote");
    note->setWordWrap(true);
    layout->addWidget(note);

    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    QPushButton *lock = cardButton(tr("锁定"), "lockButton");
    changePasswordButton = cardButton(tr("修改密码"), "changePasswordButton");
    // Hidden until setProfile sees a signed-in local user.
    changePasswordButton->hide();
    QPushButton *logout = cardButton(tr("登出"), "logoutButton");
    QPushButton *exitButton = cardButton(tr("退出"), "exitButton");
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
    // The administrator bit counts only while signed in, so a signed-out profile carrying an old
    // mask shows no administrator role.
    const bool admin = profile.signedIn && (profile.permissions & kAdminBit);
    avatar->setText(profile.signedIn ? initialOf(profile.username) : QStringLiteral("U"));
    userName->setText(profile.signedIn ? profile.username : tr("未登录"));
    role->setText(admin ? tr("Administrator 管理员") : tr("普通用户"));
    setStyleState(role, "admin", admin);
    if (!profile.signedIn)
        accountType->setText(tr("账号来源：--"));
    else
        accountType->setText(profile.domainUser ? tr("账号来源：LDAP 域账户") : tr("账号来源：本地账户"));
    // A directory password is the directory's to change.
    const bool local = profile.signedIn && !profile.domainUser;
    // isVisibleTo gives the intended state even while the card itself is hidden. The size is
    // recomputed only when the button actually appears or disappears, since that changes the
    // height of the button column.
    if (changePasswordButton->isVisibleTo(this) != local) {
        changePasswordButton->setVisible(local);
        adjustSize();
    }
    // Kept so that setDuration can count from it. Clearing it when signed out makes the duration
    // read "--".
    loginTime = profile.signedIn ? profile.loginTime : QDateTime();
    loginTimeValue->setText(loginTime.isValid() ? loginTime.toString("yyyy-MM-dd HH:mm:ss") : QStringLiteral("--"));
    for (int i = 0; i < kChipCount; ++i) {
        // Every chip's granted state is set again on each call, so a signed-out profile clears all
        // of them.
        const bool granted = profile.signedIn && (profile.permissions & chipBit(i));
        setStyleState(chips[i], "granted", granted);
    }
}

void SessionCard::setDuration(const QDateTime &now)
{
    // secsTo gives the seconds from the login time to now, which is negative when now is earlier.
    durationValue->setText(loginTime.isValid() ? durationText(loginTime.secsTo(now)) : QStringLiteral("--"));
}

QString SessionCard::durationText(qint64 seconds)
{
    const qint64 s = qMax<qint64>(0, seconds);
    // 3725 seconds gives h 1, m 2 and r 5, so the text shows hours, minutes and seconds; 125 gives
    // 2 minutes 5 seconds.
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    if (h > 0)
        return tr("%1 小时 %2 分 %3 秒").arg(h).arg(m).arg(r);
    // Reached only when h is 0, so s % 3600 equals s and this picks counts under a minute; 45
    // shows as seconds alone.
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
    // i must lie in 0..kChipCount-1; nothing here checks it.
    return kRights[i].bit;
}

QString SessionCard::chipName(int i)
{
    // The same text labels the chip and fills its permName property.
    return rightName(kRights[i]);
}

} // namespace sorvane
