// The user table's model under the model tester: the status cell with and without a lockout, and
// which row of a newer list stands for the same account. The page's tests cover the other cells.
#include "UserTableModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace sorvane;

namespace {

UserInfo user(const QString &id, const QString &name, UserStatus status = UserStatus::Active)
{
    UserInfo u;
    u.userId = id;
    u.username = name;
    u.status = status;
    return u;
}

// A container row as far as these cases read it: its DN.
UserInfo container(const QString &dn)
{
    UserInfo g;
    g.isGroup = true;
    g.fullName = dn;
    return g;
}

} // namespace

class TestUserTableModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusCell_data();
    void statusCell();
    void rowOfSameAccount_data();
    void rowOfSameAccount();
};

void TestUserTableModel::statusCell_data()
{
    // clang-format off
    QTest::addColumn<UserInfo>("row");
    QTest::addColumn<QString>("shown");

    const QDateTime later = QDateTime::currentDateTime().addSecs(600);
    const QString until = QStringLiteral("锁定至 ") + later.toString(QStringLiteral("HH:mm"));
    UserInfo running = user("u1", "olga");
    running.lockedUntil = later;
    QTest::newRow("active, lockout running") << running << until;
    UserInfo ended = running;
    ended.lockedUntil = QDateTime::currentDateTime().addSecs(-60);
    QTest::newRow("active, lockout over") << ended << "正常";
    // Only an account that is otherwise active says until when.
    for (const auto &[status, text] : {std::pair{UserStatus::Locked, "锁定"},
                                       {UserStatus::Disabled, "禁用"},
                                       {UserStatus::Expired, "过期"},
                                       {UserStatus(7), "未知"}}) {
        UserInfo u = running;
        u.status = status;
        QTest::addRow("%s, lockout running", text) << u << QString::fromUtf8(text);
    }
    UserInfo g = container("ou=Lab,dc=x");
    g.lockedUntil = later;
    QTest::newRow("container") << g << QString::fromUtf8("\u2014");
    // clang-format on
}

void TestUserTableModel::statusCell()
{
    QFETCH(UserInfo, row);
    QFETCH(QString, shown);
    UserTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setUsers({user("u0", "first"), row});
    QCOMPARE(model.index(1, UserTableModel::StatusColumn).data().toString(), shown);
}

void TestUserTableModel::rowOfSameAccount_data()
{
    // clang-format off
    QTest::addColumn<UserInfo>("key");
    QTest::addColumn<int>("row");

    // The rows: a container, then users.
    QTest::newRow("a user by his id, renamed") << user("u2", "robert") << 2;
    QTest::newRow("another user of the same name") << user("u9", "bob") << -1;
    QTest::newRow("a user without an id") << user(QString(), "nobody") << -1;
    QTest::newRow("a container by its DN in another case") << container("OU=LAB,DC=X") << 0;
    // A user whose full name reads like a DN is no container.
    QTest::newRow("a container named like a user") << container("ou=lab,dc=y") << -1;
    // clang-format on
}

void TestUserTableModel::rowOfSameAccount()
{
    QFETCH(UserInfo, key);
    QFETCH(int, row);
    UserTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    UserInfo lab = user("u5", "lab");
    lab.fullName = QStringLiteral("ou=lab,dc=y");
    model.setUsers({container("ou=Lab,dc=x"), user(QString(), "nobody"), user("u2", "bob"), lab});
    QCOMPARE(model.rowOfSameAccount(key), row);
}

QTEST_MAIN(TestUserTableModel)
#include "tst_usertablemodel.moc"
