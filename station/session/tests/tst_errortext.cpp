/*
 * Checks the station's Chinese error texts for the auth, integrity and audit libraries' result
 * codes. Fixed rows pin the text of each known code and the fallback for unknown ones. Outcomes
 * carrying the same number are read with the table of the library they came from. Each table is
 * also held against the codes the library's public header defines: the header files, named by the
 * HALVO_*_HEADER macros, are parsed at test time. Each library's own errstr is swept over a range
 * of values, so a code added to a header without a matching text here fails the test.
 */
#include "ErrorText.h"
#include "SessionTypes.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <climits>
#include <cstring>
#include <functional>
#include <map>

using namespace sorvane;

using TextFunction = std::function<QString(int)>;
// Declared as metatypes so that a function object and a plain function pointer can be stored in
// QTest data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(TextFunction)
using ErrstrFunction = const char *(*)(int);
Q_DECLARE_METATYPE(ErrstrFunction)
using CodeList = QList<int>;

namespace {

// The result codes a library's public header declares, name to value, read from the header itself
// so that a code added there without a text here fails the test.
std::map<QString, int> declaredCodes(const QString &headerPath, const QString &prefix)
{
    QFile file(headerPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression define(
        QStringLiteral(R"(#define\s+(%1_(?:OK|ERR_[A-Z0-9_]+))[\s\\]+\(?\s*(-?\d+)\s*\)?)").arg(prefix));
    std::map<QString, int> codes;
    for (auto it = define.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // A name defined twice keeps the value of its last match, because the map entry is
        // overwritten.
        codes[m.captured(1)] = m.captured(2).toInt();
    }
    return codes;
}

// The tests compare against this text by equality. It has to match, character for character, what
// the text functions return for a code that has no row of its own.
QString unknownText(int code)
{
    return QStringLiteral("未知错误 (code=%1)").arg(code);
}

} // namespace

class TestErrorText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownAndUnknownCodes_data();
    void knownAndUnknownCodes();
    void outcomeReadsItsOwnLibrary_data();
    void outcomeReadsItsOwnLibrary();
    void tableFollowsTheHeader_data();
    void tableFollowsTheHeader();
};

void TestErrorText::knownAndUnknownCodes_data()
{
    // clang-format off
    QTest::addColumn<TextFunction>("textOf");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    // Wrapping each table function in the same TextFunction type lets one data column carry any of
    // the three libraries.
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
        {"auth -6 any row", auth, -6, "记录已存在"},
        {"auth -7 any row", auth, -7, "记录不存在"},
        {"auth -8", auth, -8, "密码错误"},
        {"auth -9", auth, -9, "账户已锁定"},
        {"auth -10", auth, -10, "会话已失效，请重新登录"},
        {"auth -11", auth, -11, "权限不足"},
        {"auth -12", auth, -12, "数据库操作失败"},
        {"auth -13 crypto", auth, -13, "加密操作失败"},
        {"auth -2 not offered", auth, -2, "未知错误 (code=-2)"},
        {"auth -5 no session", auth, -5, "未知错误 (code=-5)"},
        {"auth -20 recovery", auth, -20, "未知错误 (code=-20)"},
        {"auth -29 below directory", auth, -29, "未知错误 (code=-29)"},
        {"auth -30 not configured", auth, -30, "未配置域源"},
        {"auth -31 source not found", auth, -31, "域源不存在"},
        {"auth -32 source invalid", auth, -32, "域源配置无效"},
        {"auth -33 unreachable", auth, -33, "无法连接目录服务器"},
        {"auth -34 bind refused", auth, -34, "目录服务器拒绝了绑定"},
        {"auth -35 search failed", auth, -35, "目录查询失败"},
        {"auth -36 size limit", auth, -36, "目录服务器的条目数上限截断了结果，列表不完整"},
        {"auth -37 StartTLS failed", auth, -37, "无法与目录服务器建立 TLS 连接（StartTLS 失败）"},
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
    // The texts are UTF-8 bytes in the source, so they are turned into QString explicitly before
    // comparison.
    for (const auto &c : cases)
        QTest::newRow(c.row) << c.fn << c.code << QString::fromUtf8(c.text);
    // clang-format on
}

void TestErrorText::knownAndUnknownCodes()
{
    QFETCH(TextFunction, textOf);
    QFETCH(int, code);
    QFETCH(QString, expected);
    // A single fetched function serves every library's rows, so a row with the wrong library's
    // function is compared against that library's table.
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
    // The station's own codes have texts of their own; -1 and 0 read as the same general failure
    // and success words as the libraries.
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

// Every code a library declares has a row of its own, or is one of the few listed here that read
// as unknown on purpose; no row stands for a code the library does not declare; and the library's
// own errstr knows each declared code and no other value.
void TestErrorText::tableFollowsTheHeader_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<TextFunction>("textOf");
    QTest::addColumn<ErrstrFunction>("errstr");
    QTest::addColumn<CodeList>("shownAsUnknown");
    QTest::addColumn<CodeList>("stationRows"); // the bridge's own codes kept in the library's table

    // clang-format off
    QTest::newRow("auth") << QStringLiteral(HALVO_AUTH_HEADER) << QStringLiteral("ORVIK_AUTH") << TextFunction(authErrorText)
        << ErrstrFunction(orvik_auth_errstr)
        << CodeList{ORVIK_AUTH_ERR_NOT_SUPPORTED, ORVIK_AUTH_ERR_NOT_INITIALIZED, ORVIK_AUTH_ERR_RECOVERY_EXPIRED,
                    ORVIK_AUTH_ERR_RECOVERY_USED, ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS, ORVIK_AUTH_ERR_RECOVERY_CODE}
        << CodeList{kTrailDown};
    QTest::newRow("integrity") << QStringLiteral(HALVO_INTEGRITY_HEADER) << QStringLiteral("ORVIK_INTEGRITY")
        << TextFunction(integrityErrorText) << ErrstrFunction(orvik_integrity_errstr)
        << CodeList{ORVIK_INTEGRITY_ERR_DUPLICATE_ID} << CodeList{};
    QTest::newRow("audit") << QStringLiteral(HALVO_AUDIT_HEADER) << QStringLiteral("ORVIK_AUDIT") << TextFunction(auditErrorText)
        << ErrstrFunction(orvik_audit_errstr) << CodeList{} << CodeList{};
    // clang-format on
}

void TestErrorText::tableFollowsTheHeader()
{
    QFETCH(QString, header);
    QFETCH(QString, prefix);
    QFETCH(TextFunction, textOf);
    QFETCH(ErrstrFunction, errstr);
    QFETCH(CodeList, shownAsUnknown);
    QFETCH(CodeList, stationRows);

    const std::map<QString, int> codes = declaredCodes(header, prefix);
    // More than five parsed codes are required, so a wrong header path or a pattern that no longer
    // matches fails here instead of passing with nothing to check.
    QVERIFY2(codes.size() > 5, qPrintable(header));
    QSet<int> values;
    for (const auto &[name, code] : codes) {
        // Two names with one value would make a single row stand for both; such a repeat fails the
        // test.
        QVERIFY2(!values.contains(code), qPrintable(name + QStringLiteral(" repeats a value")));
        values.insert(code);
        const QString text = textOf(code);
        // Listed codes must fall through to the fallback; every other declared code must have its
        // own text.
        if (shownAsUnknown.contains(code))
            QVERIFY2(text == unknownText(code), qPrintable(name + QStringLiteral(" has a row: ") + text));
        else
            QVERIFY2(text != unknownText(code), qPrintable(name + QStringLiteral(" has no row")));
        const char *english = errstr(code);
        // The library's errstr must give, for each declared code, a non-null and non-empty text
        // other than "unknown error".
        QVERIFY2(english != nullptr && std::strcmp(english, "unknown error") != 0 && *english != '\0',
                 qPrintable(name + QStringLiteral(" has no errstr text")));
    }
    // An entry in the unknown list that the header no longer declares fails, so the list cannot
    // keep stale codes.
    for (int code : shownAsUnknown)
        QVERIFY2(values.contains(code), qPrintable(QStringLiteral("%1 is listed but not declared").arg(code)));

    // Past the declared range on both sides, and the extremes: no row, no English text.
    for (int code = -100; code <= 100; ++code) {
        // Declared codes were checked in the loop above; the sweep only covers values no header
        // name uses.
        if (values.contains(code))
            continue;
        // Station codes kept in the library's table are skipped here, because they have rows
        // although the header does not declare them.
        if (!stationRows.contains(code))
            QVERIFY2(textOf(code) == unknownText(code), qPrintable(QStringLiteral("row for undeclared %1").arg(code)));
        // QCOMPARE on two C strings compares their characters, not their addresses.
        QCOMPARE(errstr(code), "unknown error");
    }
    QCOMPARE(errstr(INT_MIN), "unknown error");
    QCOMPARE(errstr(INT_MAX), "unknown error");
}

QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
