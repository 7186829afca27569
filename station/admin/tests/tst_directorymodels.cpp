// The search result and details models of the import dialog: headers, cell texts and roles, the
// rows a directory user and a directory container give, and the flat-table answers for a valid
// parent. They hold only delivered values, so plain values are their fixtures.
#include "DetailsModel.h"
#include "SearchResultModel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QSignalSpy>
#include <QTest>

using namespace sorvane;

namespace {

// Tests the import dialog's two models on hand-built values, with no directory behind them.
// SearchResultModel is checked for its six headers, its cell texts, the colour of the imported
// mark, entryAt's bounds and its reset. DetailsModel is flattened by rowsOf into "field|value"
// strings and "#heading" strings, and those lists are compared for user details, container names,
// grant scopes and recent members. QAbstractItemModelTester watches several models so that a
// broken model contract also fails. entry gives each user the dn uid=<name>,ou=QC,dc=corp, an
// upper-case display name and <name>@corp.
LdapEntry entry(const QString &name, bool imported)
{
    LdapEntry e;
    e.dn = QStringLiteral("uid=%1,ou=QC,dc=corp").arg(name);
    e.username = name;
    e.displayName = name.toUpper();
    e.mail = name + QStringLiteral("@corp");
    e.department = QStringLiteral("QC");
    e.imported = imported;
    return e;
}

// The rows as "field|value", with headings as "#field".
QStringList rowsOf(const DetailsModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QString field = m.index(r, 0).data().toString();
        const QString value = m.index(r, 1).data().toString();
        // Headings are told apart by their missing ItemIsSelectable flag; detailsRoles shows that
        // a heading has only ItemIsEnabled.
        const bool heading = !(m.flags(m.index(r, 0)) & Qt::ItemIsSelectable);
        out << (heading ? QLatin1Char('#') + field : field + QLatin1Char('|') + value);
    }
    return out;
}

QString time(qint64 s)
{
    // Formats in local time with the format the models are expected to use, so the expectations
    // hold in any time zone.
    return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The containerGrants rows show relation 0 as this container's own grant, 1 as a parent's and 2 as
// a child's; 3 and 5 appear nowhere.
LdapGroupMapping grant(const QString &ou, const QString &role, bool recursive, int relation,
                       const QString &by = QString(), qint64 at = 0)
{
    LdapGroupMapping m;
    m.ouDn = ou;
    m.roleName = role;
    m.recursive = recursive;
    m.relation = relation;
    m.createdBy = by;
    m.createdAt = at;
    return m;
}

} // namespace

class TestDirectoryModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void searchHeadersAndCells();
    void searchEntryAt();
    void flatTablesAnswerNothingBelowARow();
    void userDetails_data();
    void userDetails();
    void detailsRoles();
    void containerName_data();
    void containerName();
    void containerGrants_data();
    void containerGrants();
    void recentMembers();
};

void TestDirectoryModels::searchHeadersAndCells()
{
    SearchResultModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Only bo is marked imported, so row 1 carries the imported text and colour.
    m.setEntries({entry(QStringLiteral("ann"), false), entry(QStringLiteral("bo"), true)});
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(m.columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c)
        headers << m.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"用户名", "显示名", "部门", "邮箱", "已导入", "DN"}));
    // Headers exist only for the six horizontal columns and only for the display role.
    QVERIFY(!m.headerData(6, Qt::Horizontal).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    QStringList cells;
    for (int c = 0; c < 6; ++c)
        cells << m.index(1, c).data().toString();
    QCOMPARE(cells, (QStringList{"bo", "BO", "QC", "bo@corp", "已导入", "uid=bo,ou=QC,dc=corp"}));
    // A user who is not imported gets an empty cell with no colour; an imported one gets opaque
    // #1F6E43.
    QCOMPARE(m.index(0, 4).data().toString(), QString());
    QVERIFY(!m.index(0, 4).data(Qt::ForegroundRole).isValid());
    const QColor imported = m.index(1, 4).data(Qt::ForegroundRole).value<QColor>();
    QCOMPARE(imported, QColor(QStringLiteral("#1F6E43")));
    QCOMPARE(imported.alpha(), 255);
    QVERIFY(!m.index(1, 0).data(Qt::ForegroundRole).isValid());
    QVERIFY(!m.index(1, 0).data(Qt::ToolTipRole).isValid());
}

void TestDirectoryModels::searchEntryAt()
{
    SearchResultModel m;
    m.setEntries({entry(QStringLiteral("ann"), false), entry(QStringLiteral("bo"), true)});
    // Indexes below 0 or at rowCount give nullptr instead of an entry.
    QVERIFY(m.entryAt(-1) == nullptr);
    QVERIFY(m.entryAt(2) == nullptr);
    QVERIFY(m.entryAt(1) != nullptr);
    QCOMPARE(m.entryAt(1)->username, QStringLiteral("bo"));
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    // Even an empty list emits exactly one modelReset.
    m.setEntries({});
    QCOMPARE(reset.size(), 1);
    QVERIFY(m.entryAt(0) == nullptr);
    QCOMPARE(m.rowCount(), 0);
}

void TestDirectoryModels::flatTablesAnswerNothingBelowARow()
{
    SearchResultModel search;
    search.setEntries({entry(QStringLiteral("ann"), false)});
    const QModelIndex row = search.index(0, 0);
    QCOMPARE(search.rowCount(row), 0);
    QCOMPARE(search.columnCount(row), 0);
    QVERIFY(!search.index(0, 0, row).isValid());

    DetailsModel details;
    LdapDetails d;
    // A default LdapDetails still yields rows, so the first index is valid.
    details.setDetails(d);
    const QModelIndex first = details.index(0, 0);
    QVERIFY(first.isValid());
    QCOMPARE(details.rowCount(first), 0);
    QCOMPARE(details.columnCount(first), 0);
    QCOMPARE(details.columnCount(), 2);
}

void TestDirectoryModels::userDetails_data()
{
    // clang-format off
    QTest::addColumn<LdapDetails>("details");
    QTest::addColumn<QStringList>("rows");

    LdapDetails none;
    none.entry.dn = QStringLiteral("uid=ann,dc=corp");
    none.entry.username = QStringLiteral("ann");
    // Empty directory fields show as —. With no local account only the entry and import headings
    // appear, and the rights section is left out.
    QTest::newRow("no local account") << none << QStringList{"#目录条目",  "DN|uid=ann,dc=corp", "用户名|ann", "显示名|—", "邮箱|—",     "部门|—", "#导入状态",  "是否已导入|未导入（尚未在本系统建立账户）"};

    LdapDetails full = none;
    full.entry.displayName = QStringLiteral("Ann Lee");
    full.entry.mail = QStringLiteral("ann@corp");
    full.entry.department = QStringLiteral("QC");
    full.shadow.exists = true;
    full.shadow.userId = QStringLiteral("ldap:ann");
    full.shadow.fullName = QStringLiteral("Ann Lee");
    full.shadow.status = UserStatus::Locked;
    full.shadow.lastLoginAt = 1700000000;
    full.shadow.createdAt = 1600000000;
    // 0x53 is expected to list four named rights, in the fixed order seen in the all-rights row.
    full.shadow.permissions = 0x53;
    full.shadow.permissionsResolved = true;
    QTest::newRow("imported with rights") << full << QStringList{"#目录条目", "DN|uid=ann,dc=corp", "用户名|ann", "显示名|Ann Lee", "邮箱|ann@corp", "部门|QC", "#导入状态", "是否已导入|已导入", "影子用户 ID|ldap:ann", "姓名|Ann Lee", "邮箱|—", "状态|锁定", "最后登录|" + time(1700000000), "创建时间|" + time(1600000000), "#有效权限", "权限|创建、读取、电子签名、管理员"};

    LdapDetails odd = none;
    odd.shadow.exists = true;
    // An unknown status shows its number, as 未知(7). A zero login time shows as — here, while the
    // members list shows 从未登录 for it.
    odd.shadow.status = UserStatus(7);    // none of the library's
    // 0xFFFFFF80 clears the low seven bits, and the expectations name rights only for those seven
    // bits (0x7F lists seven), so the result is 无.
    odd.shadow.permissions = 0xFFFFFF80u; // only bits that have no name
    odd.shadow.permissionsResolved = true;
    QTest::newRow("unknown status, never signed in, no named right") << odd << QStringList{"#目录条目",  "DN|uid=ann,dc=corp", "用户名|ann",    "显示名|—", "邮箱|—", "部门|—", "#导入状态",  "是否已导入|已导入",  "影子用户 ID|—", "姓名|—",   "邮箱|—", "状态|未知(7)", "最后登录|—", "创建时间|—",         "#有效权限",     "权限|无"};

    LdapDetails statuses = odd;
    statuses.shadow.status = UserStatus::Expired;
    statuses.shadow.permissions = 0x7F;
    QTest::newRow("expired, every right") << statuses << QStringList{"#目录条目",     "DN|uid=ann,dc=corp", "用户名|ann",    "显示名|—", "邮箱|—",        "部门|—", "#导入状态",     "是否已导入|已导入", "影子用户 ID|—", "姓名|—", "邮箱|—",        "状态|已过期", "最后登录|—",    "创建时间|—", "#有效权限",     "权限|创建、读取、修改、删除、电子签名、审计、管理员"};

    LdapDetails unresolved = none;
    // Rights count only when permissionsResolved is set and the account exists; this row has
    // neither, so no rights section appears.
    unresolved.shadow.permissions = 0x7F; // not resolved: not shown
    QTest::newRow("rights not resolved") << unresolved << QStringList{"#目录条目",  "DN|uid=ann,dc=corp", "用户名|ann", "显示名|—", "邮箱|—",     "部门|—", "#导入状态",  "是否已导入|未导入（尚未在本系统建立账户）"};
    // clang-format on
}

void TestDirectoryModels::userDetails()
{
    QFETCH(LdapDetails, details);
    QFETCH(QStringList, rows);
    DetailsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.setDetails(details);
    QCOMPARE(rowsOf(m), rows);
    // clear() drops every row, headings included.
    m.clear();
    QCOMPARE(m.rowCount(), 0);
}

void TestDirectoryModels::detailsRoles()
{
    DetailsModel m;
    LdapDetails d;
    d.entry.dn = QStringLiteral("uid=ann,dc=corp");
    m.setDetails(d);
    QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("字段"));
    QCOMPARE(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("值"));
    QVERIFY(!m.headerData(2, Qt::Horizontal).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical).isValid());

    // Row 0 is the 目录条目 heading: its value cell is empty, it is enabled but not selectable, bold,
    // on a solid #C3CFDC brush.
    const QModelIndex heading = m.index(0, 1);
    QCOMPARE(heading.data().toString(), QString());
    QCOMPARE(m.flags(heading), Qt::ItemIsEnabled);
    QCOMPARE(heading.data(Qt::FontRole).value<QFont>().weight(), QFont::Bold);
    const QBrush brush = heading.data(Qt::BackgroundRole).value<QBrush>();
    QCOMPARE(brush.style(), Qt::SolidPattern);
    QCOMPARE(brush.color(), QColor(QStringLiteral("#C3CFDC")));

    const QModelIndex value = m.index(1, 0);
    QCOMPARE(m.flags(value), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QVERIFY(!value.data(Qt::FontRole).isValid());
    QVERIFY(!value.data(Qt::BackgroundRole).isValid());
    // An invalid index gets no flags at all.
    QCOMPARE(m.flags(QModelIndex()), Qt::NoItemFlags);
}

void TestDirectoryModels::containerName_data()
{
    // clang-format off
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("name");
    // The name is the value of the first RDN. Escaped commas are unescaped and spaces are kept. An
    // empty value or an empty DN shows —, and a string with no = is taken whole.
    QTest::newRow("first component") << "OU=Sales,DC=corp" << "Sales";
    QTest::newRow("no comma, no equals sign") << "Sales" << "Sales";
    QTest::newRow("nothing after the equals sign") << "OU=,DC=corp" << "—";
    QTest::newRow("escaped comma read") << "CN=Lee\\, Ann,DC=corp" << "Lee, Ann";
    QTest::newRow("blanks kept") << " OU = Lab ,DC=x" << " Lab ";
    QTest::newRow("empty DN") << "" << "—";
    // clang-format on
}

void TestDirectoryModels::containerName()
{
    QFETCH(QString, dn);
    QFETCH(QString, name);
    DetailsModel m;
    LdapGroupDetails d;
    d.ouDn = dn;
    m.setGroupDetails(d);
    // Group details begin with the 容器 heading, then the DN in row 1 (— when empty) and the name in
    // row 2.
    QCOMPARE(m.index(2, 0).data().toString(), QStringLiteral("容器名"));
    QCOMPARE(m.index(2, 1).data().toString(), name);
    QCOMPARE(m.index(1, 1).data().toString(), dn.isEmpty() ? QStringLiteral("—") : dn);
}

void TestDirectoryModels::containerGrants_data()
{
    // clang-format off
    QTest::addColumn<QList<LdapGroupMapping>>("mappings");
    QTest::addColumn<QStringList>("rows"); // the rows from "本组已配角色" to "入册情况" (excluded)
    const QString ou = QStringLiteral("ou=QC,ou=Labs,dc=corp");

    QTest::newRow("no grant anywhere") << QList<LdapGroupMapping>{} << QStringList{"#本组已配角色", "授权|未授权（本容器没有直接配置角色）", "#生效范围", "说明|本容器及其父级、子容器都没有角色配置：这里未单独配过角色的人登录会被拒绝"};
    QTest::newRow("only a parent grant") << QList<LdapGroupMapping>{grant(QStringLiteral("ou=Labs,dc=corp"), QStringLiteral("QA"), true, 1)} << QStringList{"#本组已配角色", "授权|未授权（本容器没有直接配置角色）", "#生效范围", "上级配置|Labs → QA（含子容器，本组成员可继承）"};
    // Own grants keep their given order, and a grant with an empty role shows the deleted-role
    // placeholder. Recursive ones say 含子容器 and add who made them and when. Parent grants follow,
    // then child grants, whose text depends on recursive. The relation-5 grant is dropped.
    QTest::newRow("own, parent and child grants in order") << QList<LdapGroupMapping>{grant(QStringLiteral("ou=Labs,dc=corp"), QString(), false, 1), grant(ou, QStringLiteral("QA"), true, 0, QStringLiteral("u-admin"), 1700000000), grant(QStringLiteral("ou=Night,") + ou, QStringLiteral("Ops"), true, 2), grant(ou, QString(), false, 0), grant(QStringLiteral("ou=Day,") + ou, QString(), false, 2), grant(ou, QStringLiteral("Stray"), true, 5)} << QStringList{"#本组已配角色", "QA|含子容器 · u-admin · " + time(1700000000), "（角色已删除，待清理）|仅本容器", "#生效范围", "上级配置|Labs → （仅该容器自身，本组成员不继承）", "被子组截走|Night → Ops：该子组（及其子树）的成员只取这份，本容器配置对他们无效", "被子组截走|Day → ：只截走直接挂在该子组下的人，其更深层子容器的成员不受它影响"};
    // A relation outside 0 to 2 adds nothing, so this row reads as if there were no grants.
    QTest::newRow("an unknown relation counts nowhere") << QList<LdapGroupMapping>{grant(ou, QStringLiteral("QA"), true, 3)} << QStringList{"#本组已配角色", "授权|未授权（本容器没有直接配置角色）", "#生效范围", "说明|本容器及其父级、子容器都没有角色配置：这里未单独配过角色的人登录会被拒绝"};
    // clang-format on
}

void TestDirectoryModels::containerGrants()
{
    QFETCH(QList<LdapGroupMapping>, mappings);
    QFETCH(QStringList, rows);
    DetailsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    LdapGroupDetails d;
    d.ouDn = QStringLiteral("ou=QC,ou=Labs,dc=corp");
    d.mappings = mappings;
    m.setGroupDetails(d);
    const QStringList all = rowsOf(m);
    // The first three rows and the 入册情况 tail are fixed; only the grant section between them
    // changes with the mappings.
    QCOMPARE(all.mid(0, 3), (QStringList{"#容器", "DN|" + d.ouDn, "容器名|QC"}));
    const int end = int(all.indexOf(QStringLiteral("#入册情况")));
    QVERIFY(end > 3);
    QCOMPARE(all.mid(3, end - 3), rows);
    QCOMPARE(all.mid(end), (QStringList{"#入册情况", "已入册人数|0 人（其中最近 30 天登录过 0 人）",
                                        "说明|还没有人用这个组里的域账号登录过本系统"}));
}

void TestDirectoryModels::recentMembers()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    LdapGroupDetails d;
    d.ouDn = QStringLiteral("ou=QC,dc=corp");
    const auto member = [](const char *name, const char *full, qint64 last) {
        LdapGroupMember m;
        m.username = QString::fromUtf8(name);
        m.fullName = QString::fromUtf8(full);
        m.lastLoginAt = last;
        return m;
    };
    // The boundary member is 30 days old when the model counts, unless a second passed since now
    // was read: then the count is one lower and the check below says so.
    d.members = {member("ann", "Ann Lee", now - 2592000), member("bo", "", now - 2592001), member("cy", "Cy", 0),
                 member("di", "Di", now)};
    DetailsModel m;
    m.setGroupDetails(d);
    const QStringList all = rowsOf(m);
    const int at = int(all.indexOf(QStringLiteral("#入册情况")));
    QVERIFY(at > 0);
    const QString count = all.value(at + 1);
    // The count is checked only if the clock has not ticked since now was read; the list below is
    // checked either way.
    if (QDateTime::currentSecsSinceEpoch() == now)
        QCOMPARE(count, QStringLiteral("已入册人数|4 人（其中最近 30 天登录过 2 人）"));
    // Members are listed in the given order; an empty full name shows —, and a zero login time
    // shows 从未登录.
    QCOMPARE(all.mid(at + 2),
             (QStringList{"ann|Ann Lee · 上次登录 " + time(now - 2592000), "bo|— · 上次登录 " + time(now - 2592001),
                          "cy|Cy · 上次登录 从未登录", "di|Di · 上次登录 " + time(now)}));
}

QTEST_MAIN(TestDirectoryModels)
#include "tst_directorymodels.moc"
