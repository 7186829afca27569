// The setup password rule: its checks in order, the classes by Unicode category, and the drawn
// example.
#include "SetupPasswordRule.h"

#include <QSet>
#include <QTest>

using namespace sorvane;

// This lets Verdict values sit in QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(sorvane::SetupPasswordRule::Verdict)

class TestSetupPasswordRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksInOrder_data();
    void checksInOrder();
    void drawnExampleMeetsRule();
};

void TestSetupPasswordRule::checksInOrder_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<SetupPasswordRule::Verdict>("verdict");
    const QString example = QStringLiteral("Ex4mple!pw");
    auto row = [](const char *tag, const QString &n, const QString &p, const QString &c, SetupPasswordRule::Verdict v) {
        QTest::newRow(tag) << n << p << c << v;
    };
    // The rows show the check order: empty name or password, then length, then the four classes,
    // then equality with the example, then the confirmation. A row failing several checks expects
    // only the earliest.
    row("empty name", "", "Abcdef1!", "Abcdef1!", SetupPasswordRule::Empty);
    row("empty password", "admin", "", "", SetupPasswordRule::Empty);
    row("seven, confirmation differs", "admin", "Abcd1!x", "other", SetupPasswordRule::TooShort);
    // Length counts UTF-16 code units. Four ASCII characters, the two units of the pair and x make
    // seven, which is too short, so the empty confirmation is never reached.
    row("seven code units of a pair count as such", "admin", QString::fromUtf8("Ab1!\xF0\x9F\x98\x80x"), "",
        SetupPasswordRule::TooShort);
    row("no special", "admin", "Abcdefg1", "Abcdefg1", SetupPasswordRule::MissingClass);
    row("no upper", "admin", "abcdef1!", "abcdef1!", SetupPasswordRule::MissingClass);
    row("no lower", "admin", "ABCDEF1!", "ABCDEF1!", SetupPasswordRule::MissingClass);
    row("no digit", "admin", "Abcdefg!", "Abcdefg!", SetupPasswordRule::MissingClass);
    row("classes before mismatch", "admin", "abcdefgh", "abcdefgX", SetupPasswordRule::MissingClass);
    // Eight code units pass, so eight is long enough. A blank, punctuation, a Han character and
    // surrogate halves all count as special, being none of the other three classes.
    row("blank is special", "admin", "Abcdef1 ", "Abcdef1 ", SetupPasswordRule::Accepted);
    row("punctuation is special", "admin", "Abcdef1.", "Abcdef1.", SetupPasswordRule::Accepted);
    row("Chinese character is special", "admin", QString::fromUtf8("Abcdef1中"), QString::fromUtf8("Abcdef1中"),
        SetupPasswordRule::Accepted);
    // Upper, lower and digit go by Unicode category. A full-width capital counts as upper, an
    // accented lower-case letter as lower and an Arabic-Indic digit as digit, and none of them
    // counts as special.
    row("full-width capital is upper", "admin", QString::fromUtf8("Ａbcdef1!"), QString::fromUtf8("Ａbcdef1!"),
        SetupPasswordRule::Accepted);
    row("full-width capital alone is no special", "admin", QString::fromUtf8("Ａbcdefg1"),
        QString::fromUtf8("Ａbcdefg1"), SetupPasswordRule::MissingClass);
    row("accented lower is lower", "admin", QString::fromUtf8("ABCDÉ1!é"), QString::fromUtf8("ABCDÉ1!é"),
        SetupPasswordRule::Accepted);
    row("Arabic-Indic digit is digit", "admin", QString::fromUtf8("Abcdefg!\u0663"),
        QString::fromUtf8("Abcdefg!\u0663"), SetupPasswordRule::Accepted);
    row("surrogate halves are special", "admin", QString::fromUtf8("Abcdef1\xF0\x9F\x98\x80"),
        QString::fromUtf8("Abcdef1\xF0\x9F\x98\x80"), SetupPasswordRule::Accepted);
    // The example is refused whatever the confirmation says, because it is checked before the
    // mismatch.
    row("the example itself", "admin", example, example, SetupPasswordRule::IsExample);
    row("the example, confirmation differs", "admin", example, "x", SetupPasswordRule::IsExample);
    row("mismatch last", "admin", "Abcdef1!", "Abcdef1?", SetupPasswordRule::Mismatch);
    // The confirmation is compared as typed, so a trailing blank makes it differ.
    row("confirmation compared untrimmed", "admin", "Abcdef1!", "Abcdef1! ", SetupPasswordRule::Mismatch);
    // clang-format on
}

void TestSetupPasswordRule::checksInOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(SetupPasswordRule::Verdict, verdict);
    // Every row is checked against the same example.
    QCOMPARE(SetupPasswordRule::check(name, password, confirmation, QStringLiteral("Ex4mple!pw")), verdict);
}

void TestSetupPasswordRule::drawnExampleMeetsRule()
{
    QSet<QString> seen;
    // Each of 50 draws must be 10 characters of printable ASCII other than space, with all four
    // classes.
    for (int i = 0; i < 50; ++i) {
        const QString example = SetupPasswordRule::drawExample();
        QCOMPARE(example.size(), 10);
        QVERIFY(SetupPasswordRule::hasAllClasses(example));
        for (QChar c : example)
            QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7F, qPrintable(example));
        seen.insert(example);
    }
    // More than 45 distinct values out of 50 allows a few repeats but fails a constant or a
    // generator with few outcomes.
    QVERIFY(seen.size() > 45); // drawn, not a constant
}

// No QApplication is needed, as the rule works on strings alone.
QTEST_APPLESS_MAIN(TestSetupPasswordRule)
#include "tst_setuppasswordrule.moc"
