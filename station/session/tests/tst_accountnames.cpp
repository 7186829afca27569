/*
 * A table test of accountNameTooLong. Each row gives a user name, a full name and an e-mail, and
 * the message it expects, which is empty when all three fit. The limits count UTF-8 bytes: 63 for
 * the user name and 127 for each of the others. Only the first field over its limit is named.
 */
#include "AccountNames.h"

#include <QTest>

using namespace sorvane;

class TestAccountNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstNameOverItsLimitIsNamed_data();
    void firstNameOverItsLimitIsNamed();
};

void TestAccountNames::firstNameOverItsLimitIsNamed_data()
{
    // clang-format off
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");

    // One QChar but three UTF-8 bytes, which lets the rows tell byte counts from character counts.
    const QString han = QString::fromUtf8("中"); // three bytes
    // Each field exactly at its limit, so no message.
    QTest::newRow("all fit") << QString(63, 'u') << QString(127, 'f') << QString(127, 'e') << QString();
    QTest::newRow("user name 64 bytes") << QString(64, 'u') << QString() << QString() << QString::fromUtf8("用户名过长：最多 63 字节（现为 64 字节）");
    // Bytes count, not characters: 61 characters, 63 bytes fit; 22 Han characters are 66 bytes.
    QTest::newRow("three-byte character ends at 63") << QString(60, 'u') + han << QString() << QString() << QString();
    QTest::newRow("22 Han characters") << han.repeated(22) << QString() << QString() << QString::fromUtf8("用户名过长：最多 63 字节（现为 66 字节）");
    QTest::newRow("full name 128 bytes") << QStringLiteral("u") << QString(128, 'f') << QString() << QString::fromUtf8("姓名过长：最多 127 字节（现为 128 字节）");
    QTest::newRow("e-mail 128 bytes") << QStringLiteral("u") << QString() << QString(128, 'e') << QString::fromUtf8("邮箱过长：最多 127 字节（现为 128 字节）");
    // The user name (70 bytes) and the full name (200 bytes) are both too long; only the user name
    // is named.
    QTest::newRow("the first one is named") << QString(70, 'u') << QString(200, 'f') << QString() << QString::fromUtf8("用户名过长：最多 63 字节（现为 70 字节）");
    // clang-format on
}

void TestAccountNames::firstNameOverItsLimitIsNamed()
{
    QFETCH(QString, username);
    QFETCH(QString, fullName);
    QFETCH(QString, email);
    QFETCH(QString, message);
    // The message gives the limit and the measured bytes, for instance 22 × 3 = 66.
    QCOMPARE(accountNameTooLong(username, fullName, email), message);
}

QTEST_GUILESS_MAIN(TestAccountNames)
#include "tst_accountnames.moc"
