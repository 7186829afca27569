// The secret carrier of queued requests: one buffer for every copy, overwritten once used.
#include "SecretText.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace sorvane;

namespace {

// Stands for the worker: takes the secret on its own thread, as a queued request does.
class Taker : public QObject
{
    Q_OBJECT

public:
    const char *seen = nullptr;
    size_t seenSize = 0;

public Q_SLOTS:
    void take(const sorvane::SecretText &secret)
    {
        const SecretUse use(secret);
        seen = secret.constData();
        seenSize = secret.size();
        Q_EMIT taken();
    }

Q_SIGNALS:
    void taken();
};

bool allZero(const char *bytes, size_t size)
{
    return std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
}

} // namespace

class TestSecretText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<SecretText>("sorvane::SecretText"); }
    void holdsUtf8_data();
    void holdsUtf8();
    void copiesShareOneBuffer();
    void queuedRequestCarriesTheOneCopy();
};

void TestSecretText::holdsUtf8_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("ascii") << "Adm1n#station" << QByteArray("Adm1n#station");
    QTest::newRow("chinese") << QString::fromUtf8("密码1") << QByteArray("密码1");
    QTest::newRow("empty") << QString() << QByteArray();
    // clang-format on
}

void TestSecretText::holdsUtf8()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, utf8);
    const SecretText secret(text);
    QCOMPARE(QByteArray(secret.constData(), int(secret.size())), utf8);
    QCOMPARE(secret.constData()[secret.size()], '\0');
    secret.wipe();
    QVERIFY(secret.isEmpty());
    QCOMPARE(secret.constData()[0], '\0');
    QVERIFY(SecretText().isEmpty());
}

void TestSecretText::copiesShareOneBuffer()
{
    const SecretText secret(QStringLiteral("Adm1n#station"));
    const char *bytes = secret.constData();
    const size_t size = secret.size();
    {
        const SecretText copy = secret;
        QCOMPARE(copy.constData(), bytes);
        const SecretUse use(copy);
    }
    // The copy's use wiped the bytes the original still points at.
    QVERIFY(secret.isEmpty());
    QVERIFY(allZero(bytes, size));
}

void TestSecretText::queuedRequestCarriesTheOneCopy()
{
    QThread thread;
    Taker taker;
    taker.moveToThread(&thread);
    thread.start();

    SecretText secret(QStringLiteral("Adm1n#station"));
    const char *bytes = secret.constData();
    const size_t size = secret.size();
    QSignalSpy taken(&taker, &Taker::taken);
    QVERIFY(QMetaObject::invokeMethod(&taker, "take", Qt::QueuedConnection, Q_ARG(sorvane::SecretText, secret)));
    QVERIFY(taken.wait(5000));
    thread.quit();
    thread.wait();

    // The request saw the caller's bytes, not a copy of them, and left them zeroed.
    QCOMPARE(taker.seen, bytes);
    QCOMPARE(taker.seenSize, size);
    QVERIFY(secret.isEmpty());
    QVERIFY(allZero(bytes, size));
}

QTEST_GUILESS_MAIN(TestSecretText)
#include "tst_secrettext.moc"
