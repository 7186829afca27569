// The role table's model under the model tester: the base rights read from every byte of the
// permission set they span, and nothing from the bytes after them. The page's tests cover the cells.
#include "RoleTableModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace sorvane;

class TestRoleTableModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void baseMask_data();
    void baseMask();
};

void TestRoleTableModel::baseMask_data()
{
    // clang-format off
    QTest::addColumn<QList<int>>("bits");
    QTest::addColumn<quint32>("mask");
    QTest::newRow("bit 0") << QList<int>{0} << 0x1u;
    QTest::newRow("one bit in each byte") << QList<int>{1, 9, 18, 27} << 0x08040202u;
    QTest::newRow("bit 31") << QList<int>{31} << 0x80000000u;
    QTest::newRow("commands beyond the base rights") << QList<int>{32, 40, 511} << 0x0u;
    // clang-format on
}

void TestRoleTableModel::baseMask()
{
    QFETCH(QList<int>, bits);
    QFETCH(quint32, mask);
    RoleInfo role;
    role.roleId = QStringLiteral("R-X");
    for (int bit : bits)
        role.permissions.bits[bit / 8] |= uint8_t(1u << (bit % 8));
    RoleTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRoles({role});
    QCOMPARE(RoleTableModel::baseMask(model.roles().at(0)), mask);
}

QTEST_MAIN(TestRoleTableModel)
#include "tst_roletablemodel.moc"
