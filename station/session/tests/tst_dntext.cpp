// The first relative name of a DN as a person reads it: escapes read, components and values cut
// only at separators that are not escaped.
#include "DnText.h"

#include <QTest>

using namespace sorvane;

// Each row gives a DN and the value of its first relative name. The C++ literals double every
// backslash, so "\\," in a row is one backslash followed by a comma in the DN text.
class TestDnText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstValue_data();
    void firstValue();
};

void TestDnText::firstValue_data()
{
    // clang-format off
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "OU=Sales,DC=corp" << "Sales";
    // The escaped comma belongs to the value and does not end the first component, so the cut
    // happens at the later unescaped comma.
    QTest::newRow("escaped comma") << "CN=Lee\\, Ann,OU=QC,DC=local" << "Lee, Ann";
    // A backslash followed by two hex digits stands for one byte. The same value comes out as with
    // the escaped comma above, in either letter case.
    QTest::newRow("comma as hex") << "CN=Lee\\2C Ann,DC=local" << "Lee, Ann";
    QTest::newRow("lower-case hex") << "CN=a\\2cb,DC=x" << "a,b";
    QTest::newRow("escaped plus") << "CN=C\\+\\+ Lab,DC=x" << "C++ Lab";
    QTest::newRow("escaped quote") << "CN=\\\"Q\\\" Lab,DC=x" << "\"Q\" Lab";
    QTest::newRow("escaped backslash") << "CN=a\\\\b,DC=x" << "a\\b";
    // The DN here reads `a\\,`: the first backslash escapes the second, so the comma after them is
    // not escaped and ends the value, leaving `a\`.
    QTest::newRow("escaped backslash before a comma") << "CN=a\\\\,DC=x" << "a\\";
    QTest::newRow("escaped equals sign") << "CN=a\\=b,DC=x" << "a=b";
    QTest::newRow("escaped leading blank and hash") << "CN=\\ \\#1,DC=x" << " #1";
    // Consecutive hex escapes are gathered as bytes and decoded together as UTF-8, so two escapes
    // give one character here.
    QTest::newRow("UTF-8 bytes as hex") << "CN=Jos\\C3\\A9,DC=x" << "José";
    QTest::newRow("UTF-8 written out") << "OU=质检部,DC=x" << "质检部";
    QTest::newRow("multi-valued name: first value") << "CN=Ann+UID=ann,DC=x" << "Ann";
    // A lone backslash at the very end has nothing to escape and stays in the value as it is.
    QTest::newRow("backslash last is kept") << "CN=a\\" << "a\\";
    QTest::newRow("one hex digit is a plain escape") << "CN=\\4" << "4";
    // Without an equals sign the whole first component is the value; the escaped-comma row below
    // shows the cut still skips escaped commas.
    QTest::newRow("no comma, no equals sign") << "Sales" << "Sales";
    QTest::newRow("escaped comma without equals sign") << "Lee\\, Ann,DC=x" << "Lee, Ann";
    QTest::newRow("nothing after the equals sign") << "OU=,DC=corp" << "";
    // Only the first equals sign splits the type from the value; later ones stay in the value.
    QTest::newRow("equals sign in the value") << "CN=a=b,DC=x" << "a=b";
    // Blanks around the type and the value are not trimmed.
    QTest::newRow("blanks kept") << " OU = Lab ,DC=x" << " Lab ";
    QTest::newRow("empty") << "" << "";
    // clang-format on
}

void TestDnText::firstValue()
{
    QFETCH(QString, dn);
    QFETCH(QString, value);
    QCOMPARE(firstRdnValue(dn), value);
}

QTEST_MAIN(TestDnText)
#include "tst_dntext.moc"
