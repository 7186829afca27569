/*
 * Tests how a QString is written into a fixed-size char field and read back. writeFieldText cuts
 * the UTF-8 bytes at a character boundary so a NUL always fits, writeWholeFieldText writes all of
 * the text or none of it, and readFieldText decodes up to the first NUL or the field's end. Each
 * write test puts a guard byte just past the field. That shows the rest of the field is zeroed and
 * nothing beyond its size is touched.
 */
#include "FieldText.h"

#include <QByteArray>
#include <QTest>

#include <cstring>
#include <memory>

using namespace sorvane;

class TestFieldText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writeCutsAtCharacterBoundary_data();
    void writeCutsAtCharacterBoundary();
    void wholeWriteRefusesWhatDoesNotFit_data();
    void wholeWriteRefusesWhatDoesNotFit();
    void readStopsAtNulOrFieldEnd_data();
    void readStopsAtNulOrFieldEnd();
};

void TestFieldText::writeCutsAtCharacterBoundary_data()
{
    // clang-format off
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");

    const QString han = QString::fromUtf8("中文"); // two 3-byte characters
    QTest::newRow("fits") << 8 << QStringLiteral("alice") << QByteArray("alice");
    // Size 6 leaves 5 bytes for text after the NUL, exactly the length of "alice".
    QTest::newRow("exactly size-1") << 6 << QStringLiteral("alice") << QByteArray("alice");
    QTest::newRow("ascii cut") << 4 << QStringLiteral("alice") << QByteArray("ali");
    QTest::newRow("empty") << 4 << QString() << QByteArray();
    QTest::newRow("size 1 holds only the NUL") << 1 << QStringLiteral("a") << QByteArray();
    QTest::newRow("three-byte fits") << 7 << han << han.toUtf8();
    // The first character takes 3 bytes; the second would need 3 more plus the NUL, 7 in all, more
    // than 6, so only the first is kept.
    QTest::newRow("cut inside second three-byte") << 6 << han << QString::fromUtf8("中").toUtf8();
    QTest::newRow("cut after first byte of three") << 5 << han << QString::fromUtf8("中").toUtf8();
    // Size 3 leaves 2 text bytes, fewer than one 3-byte character, so nothing but zeros is
    // written.
    QTest::newRow("no whole character fits") << 3 << han << QByteArray();
    // The accented letter is 2 bytes; size 3 leaves room for "a" and one byte, and half a
    // character is not written.
    QTest::newRow("two-byte cut") << 3 << QString::fromUtf8("aéb") << QByteArray("a");
    // The emoji takes 4 bytes; "x" plus 4 is 5, more than the 4 text bytes size 5 allows.
    QTest::newRow("four-byte cut") << 5 << QString::fromUtf8("x😀") << QByteArray("x");
    QTest::newRow("four-byte fits") << 6 << QString::fromUtf8("x😀") << QString::fromUtf8("x😀").toUtf8();
    // clang-format on
}

void TestFieldText::writeCutsAtCharacterBoundary()
{
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);

    // A dirty field with a guard byte behind it: the whole field is rewritten, nothing beyond it.
    QByteArray field(size + 1, '\x7f');
    writeFieldText(field.data(), static_cast<size_t>(size), text);

    QCOMPARE(field.left(stored.size()), stored);
    for (int i = stored.size(); i < size; ++i)
        QCOMPARE(field.at(i), '\0');
    QCOMPARE(field.at(size), '\x7f');
    // The stored bytes are always fewer than the field size, which keeps room for the terminating
    // NUL.
    QVERIFY(stored.size() < size);
    // Reading the field back gives exactly the text that was kept, so a cut never leaves bytes
    // that decode differently.
    QCOMPARE(QString::fromUtf8(stored), readFieldText(field.constData(), static_cast<size_t>(size)));
}

void TestFieldText::wholeWriteRefusesWhatDoesNotFit_data()
{
    // clang-format off
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");

    const QString han = QString::fromUtf8("中文");
    QTest::newRow("fits") << 8 << QStringLiteral("alice") << true;
    QTest::newRow("exactly size-1") << 6 << QStringLiteral("alice") << true;
    // Size 5 leaves 4 text bytes and "alice" needs 5; the whole-text write refuses instead of
    // cutting.
    QTest::newRow("one byte over") << 5 << QStringLiteral("alice") << false;
    QTest::newRow("empty") << 1 << QString() << true;
    QTest::newRow("multi-byte fits") << 7 << han << true;
    QTest::newRow("last character only partly") << 6 << han << false;
    // A zero-size field has no room even for the NUL, so any write is refused.
    QTest::newRow("size 0") << 0 << QStringLiteral("a") << false;
    // clang-format on
}

void TestFieldText::wholeWriteRefusesWhatDoesNotFit()
{
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(bool, written);

    QByteArray field(size + 1, '\x7f');
    QCOMPARE(writeWholeFieldText(field.data(), static_cast<size_t>(size), text), written);
    // On refusal the expected content is empty: the field must be all zeros, not a shortened
    // prefix.
    const QByteArray stored = written ? text.toUtf8() : QByteArray();
    QCOMPARE(field.left(stored.size()), stored);
    // Refused or written, the field holds nothing else: no cut prefix is left behind.
    for (int i = stored.size(); i < size; ++i)
        QCOMPARE(field.at(i), '\0');
    QCOMPARE(field.at(size), '\x7f');
}

void TestFieldText::readStopsAtNulOrFieldEnd_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");

    QTest::newRow("up to the NUL") << QByteArray("bob\0junk", 8) << QStringLiteral("bob");
    QTest::newRow("all zero") << QByteArray(6, '\0') << QString();
    // With no NUL inside, all size bytes are decoded; the test below makes sure the read stops
    // there.
    QTest::newRow("no NUL reads every byte") << QByteArray("abcdef") << QStringLiteral("abcdef");
    QTest::newRow("utf-8 decoded") << QByteArray("\xe4\xb8\xad\0", 4) << QString::fromUtf8("中");
    // clang-format on
}

void TestFieldText::readStopsAtNulOrFieldEnd()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    // A copy without QByteArray's own terminator proves the read never looks past the field.
    std::unique_ptr<char[]> exact(new char[static_cast<size_t>(field.size())]);
    std::memcpy(exact.get(), field.constData(), static_cast<size_t>(field.size()));
    QCOMPARE(readFieldText(exact.get(), static_cast<size_t>(field.size())), text);
}

QTEST_GUILESS_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
