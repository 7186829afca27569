// The role pickers' model under the model tester: ticks follow the role ids through a newer list,
// and the no-role row stands apart from the roles.
#include "RoleListModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace sorvane;

namespace {

// Checks the role list model under a model tester. Ticks stay with role ids across replacement
// lists, and an optional no-role row sits above the roles without a check box. rolesOf builds role
// lists whose names are derived from their ids. checkStates turns each row's CheckStateRole into
// "none", "+" or "-", so a whole column of check boxes compares as one list. Ticks are set both
// through tick() and through setData as a view's check box would, and later lists are then applied
// with setRoles, in order.
QList<RoleInfo> rolesOf(const QStringList &ids)
{
    QList<RoleInfo> roles;
    for (const QString &id : ids) {
        RoleInfo r;
        r.roleId = id;
        r.roleName = QStringLiteral("name of ") + id;
        roles << r;
    }
    return roles;
}

// A row with no CheckStateRole value reads as "none". That is what every row shows while the model
// is not checkable, and what the no-role row always shows.
QStringList checkStates(const RoleListModel &model)
{
    QStringList states;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariant state = model.index(row).data(Qt::CheckStateRole);
        states << (!state.isValid() ? "none" : state.toInt() == Qt::Checked ? "+" : "-");
    }
    return states;
}

} // namespace

// Each test builds its own model and tester, so there is no shared state between rows.
class TestRoleListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticksFollowTheIds_data();
    void ticksFollowTheIds();
    void noRoleRowIsNoRole();
};

// "ticked" is what tickedIds returns after the last list, in that list's order.
void TestRoleListModel::ticksFollowTheIds_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("tick");
    QTest::addColumn<QStringList>("clicked");      // ticked or unticked through the view's check boxes
    QTest::addColumn<QList<QStringList>>("later"); // the lists that replace the first, in order
    QTest::addColumn<QStringList>("ticked");

    // A and C are ticked, and then C, D, A arrives. C and A stay ticked in the new order, while
    // the new D starts unticked.
    QTest::newRow("kept in the new order") << QStringList{"A", "B", "C"} << QStringList{"A", "C"} << QStringList{} << QList<QStringList>{{"C", "D", "A"}} << QStringList{"C", "A"};
    QTest::newRow("an unlisted id ticks nothing") << QStringList{"A"} << QStringList{"Z"} << QStringList{} << QList<QStringList>{{"Z", "A"}} << QStringList{};
    // A tick on a role that left the list does not come back with the role.
    QTest::newRow("gone, then back") << QStringList{"A", "B"} << QStringList{"B"} << QStringList{} << QList<QStringList>{{"A"}, {"A", "B"}} << QStringList{};
    // B is clicked on and the ticked A is clicked off, so only B survives into the reordered list.
    QTest::newRow("clicked on, clicked off") << QStringList{"A", "B"} << QStringList{"A"} << QStringList{"B", "A"} << QList<QStringList>{{"B", "A"}} << QStringList{"B"};
    // Ids are compared with their case, so ticking R-A leaves r-a unticked.
    QTest::newRow("ids differ in case") << QStringList{"r-a", "R-A"} << QStringList{"R-A"} << QStringList{} << QList<QStringList>{{"R-A", "r-a"}} << QStringList{"R-A"};
    // clang-format on
}

void TestRoleListModel::ticksFollowTheIds()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, tick);
    QFETCH(QStringList, clicked);
    QFETCH(QList<QStringList>, later);
    QFETCH(QStringList, ticked);
    RoleListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The model is made checkable before roles arrive, so every role row has a check box from the
    // start.
    model.setCheckable(true);
    model.setRoles(rolesOf(first));
    model.tick(tick);
    for (const QString &id : clicked) {
        // Each click flips the row's current state, as a view's check box would.
        const QModelIndex at = model.index(model.rowOf(id));
        const bool on = at.data(Qt::CheckStateRole).toInt() != Qt::Checked;
        QVERIFY(model.setData(at, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    }
    for (const QStringList &ids : later)
        model.setRoles(rolesOf(ids));
    QCOMPARE(model.tickedIds(), ticked);
    QStringList states;
    // The expected states come from the last list, so any role outside "ticked" must show
    // unticked.
    for (const QString &id : later.last())
        states << (ticked.contains(id) ? "+" : "-");
    QCOMPARE(checkStates(model), states);
}

// The row for "no role" has an empty id, no check box and no tick, and moves the roles down by one.
void TestRoleListModel::noRoleRowIsNoRole()
{
    RoleListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRoles(rolesOf({"A", "B"}));
    // Without a no-role text there is no row for the empty id, and the roles start at row 0.
    QCOMPARE(model.rowOf(QString()), -1);
    QCOMPARE(model.rowOf(QStringLiteral("B")), 1);
    QCOMPARE(checkStates(model), (QStringList{"none", "none"}));
    // While the model is not checkable, setting a check state is refused.
    QVERIFY(!model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole));

    // Setting the text adds the no-role row on top, which makes three rows and moves B from row 1
    // to row 2.
    model.setNoRoleText(QStringLiteral("（不分配角色）"));
    model.setCheckable(true);
    QCOMPARE(model.rowCount(), 3);
    const QModelIndex none = model.index(0);
    QCOMPARE(none.data().toString(), QStringLiteral("（不分配角色）"));
    QCOMPARE(none.data(RoleListModel::RoleIdRole).toString(), QString());
    QVERIFY(!(none.flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!model.setData(none, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(model.rowOf(QString()), 0);
    QCOMPARE(model.rowOf(QStringLiteral("B")), 2);
    QCOMPARE(model.index(2).data(RoleListModel::RoleIdRole).toString(), QStringLiteral("B"));
    QCOMPARE(model.index(2).data(RoleListModel::RoleNameRole).toString(), QStringLiteral("name of B"));
    // The empty id in a tick list is ignored, so only B ends up ticked.
    model.tick({QString(), QStringLiteral("B")});
    QCOMPARE(checkStates(model), (QStringList{"none", "-", "+"}));
    QCOMPARE(model.tickedIds(), QStringList{"B"});
}

QTEST_MAIN(TestRoleListModel)
#include "tst_rolelistmodel.moc"
