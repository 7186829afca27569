/*
 * Builds the side bar as one column of four checkable page buttons, a stretch, a profile button
 * that holds an avatar label and a name label, and a log-out button. Each click only emits a
 * signal, and the owner answers through setCurrentPage, setPageAllowed and setProfile. Page
 * indices run from 0 to 3 in the order built here, and every index method expects one in that
 * range.
 */
#include "SideBar.h"

#include "SessionCard.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// The name is elided to this many pixels: the bar's fixed 84 less the profile layout's 4-pixel
// left and right margins.
constexpr int kNameWidth = 76;

} // namespace

SideBar::SideBar(QWidget *parent) : QFrame(parent)
{
    setObjectName("sideBar");
    setFixedWidth(84);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(2);

    // An exclusive group, so checking one page button unchecks the one checked before;
    // setCurrentPage relies on this.
    pageGroup = new QButtonGroup(this);
    pageGroup->setExclusive(true);
    const struct
    {
        const char *text;
        const char *name;
    } pages[]
        = {{"检测", "navMeasureBtn"}, {"结果", "navResultsBtn"}, {"审计", "navAuditBtn"}, {"系统", "navSystemBtn"}};
    // The loop index becomes the index that pageClicked reports, so the order of pages[] must
    // match the page stack.
    for (int i = 0; i < 4; ++i) {
        auto *button = new QPushButton(tr(pages[i].text), this);
        button->setObjectName(QString::fromLatin1(pages[i].name));
        button->setProperty("nav", true);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        pageGroup->addButton(button);
        layout->addWidget(button);
        pageButtons << button;
        connect(button, &QPushButton::clicked, this, [this, i] { Q_EMIT pageClicked(i); });
    }
    // The first page starts checked, so a current page is marked before any setCurrentPage call.
    pageButtons.first()->setChecked(true);
    layout->addStretch();

    profileButton = new QPushButton(this);
    profileButton->setObjectName("sideProfileBtn");
    profileButton->setFocusPolicy(Qt::NoFocus);
    profileButton->setCursor(Qt::PointingHandCursor);
    auto *profile = new QVBoxLayout(profileButton);
    profile->setContentsMargins(4, 6, 4, 4);
    profile->setSpacing(3);
    avatar = new QLabel("U", profileButton);
    avatar->setObjectName("profileAvatar");
    avatar->setFixedSize(34, 34);
    avatar->setAlignment(Qt::AlignCenter);
    name = new QLabel(tr("未登录"), profileButton);
    name->setObjectName("profileName");
    name->setAlignment(Qt::AlignCenter);
    // The labels let clicks through, so a press on the avatar or the name reaches the profile
    // button beneath them.
    for (QLabel *label : {avatar, name})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    profile->addWidget(avatar, 0, Qt::AlignHCenter);
    profile->addWidget(name);
    layout->addWidget(profileButton);
    connect(profileButton, &QPushButton::clicked, this, &SideBar::profileClicked);

    auto *logout = new QPushButton(tr("登出"), this);
    logout->setObjectName("sideLogoutBtn");
    logout->setFocusPolicy(Qt::NoFocus);
    logout->setCursor(Qt::PointingHandCursor);
    layout->addWidget(logout);
    connect(logout, &QPushButton::clicked, this, &SideBar::logoutClicked);
}

void SideBar::setCurrentPage(int index)
{
    // setChecked does not emit clicked, so following the owner's page change never sends
    // pageClicked back.
    pageButtons[index]->setChecked(true);
}

void SideBar::setPageAllowed(int index, bool allowed)
{
    pageButtons[index]->setVisible(allowed);
    pageButtons[index]->setEnabled(allowed);
}

bool SideBar::isPageShown(int index) const
{
    // isHidden reads only the button's own flag, so an allowed page reads as shown even while the
    // bar itself is off screen.
    return !pageButtons[index]->isHidden();
}

void SideBar::setProfile(const SessionProfile &profile)
{
    avatar->setText(profile.signedIn ? SessionCard::initialOf(profile.username) : QStringLiteral("U"));
    const QString shown = profile.signedIn ? profile.username : tr("未登录");
    // Polishing first makes the label use the style sheet's font, so the measured width matches
    // what is drawn.
    name->ensurePolished();
    // A name wider than 76 pixels keeps its leading characters and ends in an ellipsis; the
    // tooltip carries the full name.
    name->setText(QFontMetrics(name->font()).elidedText(shown, Qt::ElideRight, kNameWidth));
    profileButton->setToolTip(profile.signedIn ? profile.username : QString());
}

} // namespace sorvane
