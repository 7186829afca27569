// The session card: the online time text, the avatar initial, and what a profile shows for each
// permission mask (role chip and highlighted rights), and the password change for local users.
#include "Look.h"
#include "SessionCard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace sorvane;

// Qt Test class: each name_data slot feeds rows to the slot of the same name, which reads them
// back with QFETCH, and initTestCase runs once before any of them.
class TestSessionCard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The look is applied to the whole application first, so the colour checks in profile see the
    // look's palette on the card's labels.
    void initTestCase() { applyLook(qApp); }
    void durationText_data();
    void durationText();
    void initial_data();
    void initial();
    void profile_data();
    void profile();
    void durationCountsFromTheLoginTime();
};

// The rows trace how seconds become text. Below 60 only seconds show, and from 60 minutes appear.
// From 3600 hours appear, and hours never roll into days, so 2 × 86400 + 5 = 172805 s gives 48
// hours, 0 minutes and 5 seconds.
void TestSessionCard::durationText_data()
{
    // clang-format off
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "0 秒";
    QTest::newRow("59 s") << qint64(59) << "59 秒";
    QTest::newRow("60 s") << qint64(60) << "1 分 0 秒";
    QTest::newRow("61 s") << qint64(61) << "1 分 1 秒";
    QTest::newRow("one hour") << qint64(3600) << "1 小时 0 分 0 秒";
    QTest::newRow("3661 s") << qint64(3661) << "1 小时 1 分 1 秒";
    QTest::newRow("two days") << qint64(2 * 86400 + 5) << "48 小时 0 分 5 秒";
    // A negative count, as when the clock moves back after login, shows as zero seconds rather
    // than a negative time.
    QTest::newRow("clock set back") << qint64(-90) << "0 秒";
    // clang-format on
}

void TestSessionCard::durationText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(SessionCard::durationText(seconds), text);
}

// An empty name falls back to U, a Latin first letter is upper-cased, and a Han character passes
// as it is.
void TestSessionCard::initial_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initial");
    QTest::newRow("latin") << "alice" << "A";
    QTest::newRow("empty") << "" << "U";
    QTest::newRow("chinese") << "张伟" << "张";
    // The tag's character outside the basic plane takes two UTF-16 code units, and the expected
    // initial keeps both, so taking only the first code unit would fail this row.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\xA0\x80\x80x") << QString::fromUtf8("\xF0\xA0\x80\x80");
    // clang-format on
}

void TestSessionCard::initial()
{
    QFETCH(QString, name);
    QFETCH(QString, initial);
    QCOMPARE(SessionCard::initialOf(name), initial);
}

// The signed-out rows pass masks with bits set, since 127 includes the administrator bit 64, and
// the domain flag on. This proves that signing out ignores the mask and the account source.
void TestSessionCard::profile_data()
{
    // clang-format off
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<bool>("domain");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("granted");
    QTest::addColumn<bool>("changePassword"); // offered to local users only
    QTest::newRow("administrator bit only") << true << 64u << false << "Administrator 管理员" << "账号来源：本地账户" << QStringList{"管理员"} << true;
    QTest::newRow("create and read") << true << 3u << true << "普通用户" << "账号来源：LDAP 域账户" << QStringList{"创建", "读取"} << false;
    QTest::newRow("signed out keeps nothing") << false << 127u << true << "普通用户" << "账号来源：--" << QStringList{} << false;
    QTest::newRow("signed out local") << false << 0u << false << "普通用户" << "账号来源：--" << QStringList{} << false;
    // clang-format on
}

void TestSessionCard::profile()
{
    QFETCH(bool, signedIn);
    QFETCH(quint32, mask);
    QFETCH(bool, domain);
    QFETCH(QString, role);
    QFETCH(QString, source);
    QFETCH(QStringList, granted);
    QFETCH(bool, changePassword);
    // The card is never shown; its labels are found by object name.
    SessionCard card;
    SessionProfile p;
    p.signedIn = signedIn;
    p.username = "alice";
    p.domainUser = domain;
    p.permissions = mask;
    // A fixed login time makes the expected label text exact; signed out, the label shows "--"
    // instead.
    p.loginTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    card.setProfile(p);
    QCOMPARE(card.findChild<QLabel *>("roleLabel")->text(), role);
    QCOMPARE(card.findChild<QLabel *>("accountTypeLabel")->text(), source);
    QCOMPARE(card.findChild<QLabel *>("userNameLabel")->text(), signedIn ? "alice" : "未登录");
    QCOMPARE(card.findChild<QLabel *>("avatarLabel")->text(), signedIn ? "A" : "U");
    QCOMPARE(card.findChild<QLabel *>("loginTimeValue")->text(), signedIn ? "2026-01-02 03:04:05" : "--");
    // Chips are the labels carrying a permName property. Every chip counts whether granted or not,
    // so their number must equal kChipCount for any mask. lit collects only the granted names in
    // the order found, and QCOMPARE on a list checks that order.
    QStringList lit;
    int chips = 0;
    for (QLabel *label : card.findChildren<QLabel *>()) {
        if (!label->property("permName").isValid())
            continue;
        ++chips;
        if (label->property("granted").toBool())
            lit << label->property("permName").toString();
    }
    QCOMPARE(chips, SessionCard::kChipCount);
    QCOMPARE(lit, granted);
    // The look draws what the card says: a granted chip and an administrator's role label stand out.
    for (QLabel *chip : card.findChildren<QLabel *>(QStringLiteral("permChip")))
        QCOMPARE(chip->palette().color(chip->foregroundRole()).name(),
                 chip->property("granted").toBool() ? QStringLiteral("#174a8c") : QStringLiteral("#8fa1b4"));
    // The role label stands out only when signed in with the administrator bit set; the signed-out
    // row with mask 127 has that bit yet must keep the plain colour.
    const QLabel *roleLabel = card.findChild<QLabel *>("roleLabel");
    QCOMPARE(roleLabel->palette().color(roleLabel->foregroundRole()).name(),
             signedIn && (mask & SessionCard::kAdminBit) ? QStringLiteral("#f7fafd") : QStringLiteral("#454f5c"));
    auto *change = card.findChild<QPushButton *>("changePasswordButton");
    QVERIFY(change);
    // isVisibleTo(&card) asks whether the button would show if the card were shown, which works
    // though the card itself never is.
    QCOMPARE(change->isVisibleTo(&card), changePassword);
    if (changePassword) {
        // One click must give exactly one changePasswordRequested.
        QSignalSpy asked(&card, &SessionCard::changePasswordRequested);
        change->click();
        QCOMPARE(asked.size(), 1);
    }
}

void TestSessionCard::durationCountsFromTheLoginTime()
{
    SessionCard card;
    auto *value = card.findChild<QLabel *>("durationValue");
    // Before any profile the card has no login time, so a duration update shows the placeholder.
    card.setDuration(QDateTime::currentDateTime());
    QCOMPARE(value->text(), QStringLiteral("--"));
    SessionProfile p;
    p.signedIn = true;
    p.loginTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    card.setProfile(p);
    // 61 seconds after login gives 1 minute 1 second, the same text durationText gives for 61.
    card.setDuration(p.loginTime.addSecs(61));
    QCOMPARE(value->text(), QStringLiteral("1 分 1 秒"));
    // A time an hour before login makes a negative difference, shown as zero seconds like the
    // clock-set-back row.
    card.setDuration(p.loginTime.addSecs(-3600));
    QCOMPARE(value->text(), QStringLiteral("0 秒"));
}

QTEST_MAIN(TestSessionCard)
#include "tst_sessioncard.moc"
