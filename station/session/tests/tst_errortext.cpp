#include "ErrorText.h"
#include "SessionTypes.h"

#include <QTest>

#include <functional>

using namespace sorvane;

using TextFunction = std::function<QString(int)>;
Q_DECLARE_METATYPE(TextFunction)

class TestErrorText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownAndUnknownCodes_data();
    void knownAndUnknownCodes();
    void outcomeReadsItsOwnLibrary_data();
    void outcomeReadsItsOwnLibrary();
};

void TestErrorText::knownAndUnknownCodes_data()
{
    // clang-format off
    QTest::addColumn<TextFunction>("textOf");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    const TextFunction auth = authErrorText;
    const TextFunction integrity = integrityErrorText;
    const TextFunction audit = auditErrorText;

    const struct
    {
        const char *row;
        TextFunction fn;
        int code;
        const char *text;
    } cases[] = {
        {"auth 0", auth, 0, "成功"},
        {"auth -1", auth, -1, "通用错误"},
        {"auth -3", auth, -3, "参数非法"},
        {"auth -4", auth, -4, "内存不足"},
        {"auth -6", auth, -6, "用户已存在"},
        {"auth -7", auth, -7, "用户不存在"},
        {"auth -8", auth, -8, "密码错误"},
        {"auth -9", auth, -9, "账户已锁定"},
        {"auth -10", auth, -10, "会话已失效，请重新登录"},
        {"auth -11", auth, -11, "权限不足"},
        {"auth -12", auth, -12, "数据库操作失败"},
        {"auth -13", auth, -13, "密码强度不足"},
        {"auth -2 not offered", auth, -2, "未知错误 (code=-2)"},
        {"auth -5 no session", auth, -5, "未知错误 (code=-5)"},
        {"auth -20 recovery", auth, -20, "未知错误 (code=-20)"},
        {"auth -29 below directory", auth, -29, "未知错误 (code=-29)"},
        {"auth -30 not configured", auth, -30, "未配置域源"},
        {"auth -31 source disabled", auth, -31, "域源已停用"},
        {"auth -32 source invalid", auth, -32, "域源配置无效"},
        {"auth -33 unreachable", auth, -33, "无法连接目录服务器"},
        {"auth -34 bind refused", auth, -34, "目录服务器拒绝了绑定"},
        {"auth -35 search failed", auth, -35, "目录查询失败"},
        {"auth -36 size limit", auth, -36, "目录服务器的条目数上限截断了结果，列表不完整"},
        {"auth -37 StartTLS failed", auth, -37, "目录服务器不支持 TLS（StartTLS 失败）"},
        {"auth -38 past directory", auth, -38, "未知错误 (code=-38)"},
        {"auth positive", auth, 1, "未知错误 (code=1)"},
        {"auth int min", auth, INT_MIN, "未知错误 (code=-2147483648)"},

        {"integrity 0", integrity, 0, "成功"},
        {"integrity -1", integrity, -1, "通用错误"},
        {"integrity -2", integrity, -2, "参数非法"},
        {"integrity -3", integrity, -3, "内存不足"},
        {"integrity -9", integrity, -9, "密码学操作失败"},
        {"integrity -10", integrity, -10, "签名无效（数据可能被篡改）"},
        {"integrity -16", integrity, -16, "数据库操作失败"},
        {"integrity -30", integrity, -30, "哈希链断裂（记录可能被删/重排）"},
        {"integrity -31", integrity, -31, "记录不存在"},
        {"integrity -32", integrity, -32, "密钥文件读写失败"},
        {"integrity -33 duplicate id", integrity, -33, "未知错误 (code=-33)"},
        {"integrity -36 chain missing", integrity, -36, "链数据库缺失，但其链头标记仍在"},
        {"integrity -4", integrity, -4, "未知错误 (code=-4)"},

        {"audit 0", audit, 0, "成功"},
        {"audit -1", audit, -1, "通用错误"},
        {"audit -3", audit, -3, "参数非法"},
        {"audit -4", audit, -4, "内存不足"},
        {"audit -5", audit, -5, "审计库未初始化"},
        {"audit -7", audit, -7, "事件不存在"},
        {"audit -12", audit, -12, "数据库操作失败"},
        {"audit -13", audit, -13, "完整性库操作失败"},
        {"audit -14", audit, -14, "检测到篡改"},
        {"audit -15", audit, -15, "该操作需要电子签名"},
        {"audit -18 chain missing", audit, -18, "链数据库缺失，但其链头标记仍在"},
        {"audit -2", audit, -2, "未知错误 (code=-2)"},
        {"audit positive", audit, 42, "未知错误 (code=42)"},
    };
    for (const auto &c : cases)
        QTest::newRow(c.row) << c.fn << c.code << QString::fromUtf8(c.text);
    // clang-format on
}

void TestErrorText::knownAndUnknownCodes()
{
    QFETCH(TextFunction, textOf);
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE(textOf(code), expected);
}

// One code, four meanings: an outcome is read with the table of the library it came from.
void TestErrorText::outcomeReadsItsOwnLibrary_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("auth -10") << authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID) << QStringLiteral("会话已失效，请重新登录");
    QTest::newRow("integrity -10") << integrityOutcome(-10) << QStringLiteral("签名无效（数据可能被篡改）");
    QTest::newRow("audit -14") << auditOutcome(-14) << QStringLiteral("检测到篡改");
    QTest::newRow("auth -33") << authOutcome(-33) << QStringLiteral("无法连接目录服务器");
    QTest::newRow("integrity -33") << integrityOutcome(-33) << QStringLiteral("未知错误 (code=-33)");
    QTest::newRow("station trail down") << stationOutcome(kTrailDown) << QStringLiteral("审计追踪无法写入，工作站已停止工作");
    QTest::newRow("station export refusal") << stationOutcome(kExportProgramFolder) << QStringLiteral("不能导出到工作站的程序文件夹");
    QTest::newRow("station failure") << stationOutcome(-1) << QStringLiteral("通用错误");
    QTest::newRow("station success") << stationOutcome(0) << QStringLiteral("成功");
    // clang-format on
}

void TestErrorText::outcomeReadsItsOwnLibrary()
{
    QFETCH(Outcome, outcome);
    QFETCH(QString, expected);
    QCOMPARE(errorText(outcome), expected);
}

QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
