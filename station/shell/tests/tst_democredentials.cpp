// The demo credentials file: the password only in protected form, the clear key of older files
// converted and removed, and values that do not restore for this user.
#include "DemoCredentials.h"
#include "ShellTestSupport.h"
#include "UserDataProtection.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sorvane;
using sorvane::testing::fileBytes;

namespace {

// Contains a non-ASCII character, so the byte checks cover a UTF-8 password.
const QString kPassword = QStringLiteral("Adm1n#Stätion");

} // namespace

// Each test works in its own temporary directory; the key lives under user/key inside it, and
// reads that use another path stand for another user's key or for no key.
class TestDemoCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writesProtectedFormOnly();
    void legacyClearKeyIsConverted();
    void legacyClearKeyGoesEvenUnprotected();
    void unrestorable_data();
    void unrestorable();
    void rewriteDropsOlderValues();
    void notAFileIsLeftUnread_data();
    void notAFileIsLeftUnread();

private:
    QString file() const { return dir->filePath("demo_credentials.ini"); }
    // A new protection object on every call but always on the same key path, so a write and a
    // later read share the key.
    UserDataProtection protection() const { return UserDataProtection(dir->filePath("user/key").toStdString()); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestDemoCredentials::init()
{
    // A fresh directory before every test, so no file or key carries over from one test to the
    // next.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestDemoCredentials::writesProtectedFormOnly()
{
    QVERIFY(DemoCredentials::write(file(), "admin", kPassword, protection()));
    const QByteArray text = fileBytes(file());
    // Neither the clear password nor its base64 form may appear anywhere in the file's bytes.
    QVERIFY(!text.contains(kPassword.toUtf8()));
    QVERIFY(!text.contains(kPassword.toUtf8().toBase64()));
    QSettings ini(file(), QSettings::IniFormat);
    // Exactly one group, named after the entry, holding the user and a protected password but no
    // clear password key.
    QCOMPARE(ini.childGroups(), QStringList{"admin"});
    QCOMPARE(ini.value("admin/user").toString(), QStringLiteral("admin"));
    QVERIFY(!ini.value("admin/passwordProtected").toString().isEmpty());
    QVERIFY(!ini.contains("admin/password"));
    const DemoCredentials read = DemoCredentials::read(file(), protection());
    QVERIFY(read.isComplete());
    QCOMPARE(read.user(), QStringLiteral("admin"));
    QCOMPARE(read.password(), kPassword);
}

void TestDemoCredentials::legacyClearKeyIsConverted()
{
    {
        QSettings ini(file(), QSettings::IniFormat);
        ini.setValue("admin/user", "admin");
        ini.setValue("admin/password", kPassword);
    }
    // Reading a file with the clear key converts it: the value is returned and the file keeps only
    // the protected key.
    const DemoCredentials read = DemoCredentials::read(file(), protection());
    QCOMPARE(read.password(), kPassword);
    QVERIFY(!fileBytes(file()).contains(kPassword.toUtf8()));
    QSettings ini(file(), QSettings::IniFormat);
    QVERIFY(!ini.contains("admin/password"));
    QVERIFY(!ini.value("admin/passwordProtected").toString().isEmpty());
    // Read again, it now restores from the protected form.
    QCOMPARE(DemoCredentials::read(file(), protection()).password(), kPassword);
}

void TestDemoCredentials::legacyClearKeyGoesEvenUnprotected()
{
    {
        QSettings ini(file(), QSettings::IniFormat);
        ini.setValue("admin/user", "admin");
        ini.setValue("admin/password", kPassword);
    }
    // No place for a key: this read still fills, but the clear password leaves the file.
    QCOMPARE(DemoCredentials::read(file(), UserDataProtection(std::string())).password(), kPassword);
    QVERIFY(!fileBytes(file()).contains(kPassword.toUtf8()));
    QVERIFY(!DemoCredentials::read(file(), protection()).isComplete());
}

void TestDemoCredentials::unrestorable_data()
{
    // clang-format off
    QTest::addColumn<QString>("damage");
    QTest::newRow("another user's key") << "other key";
    QTest::newRow("no key") << "no key";
    QTest::newRow("not base64") << "garbage";
    QTest::newRow("only the user") << "no password";
    QTest::newRow("no file") << "no file";
    // clang-format on
}

void TestDemoCredentials::unrestorable()
{
    QFETCH(QString, damage);
    QVERIFY(DemoCredentials::write(file(), "admin", kPassword, protection()));
    UserDataProtection reader = protection();
    // Each branch damages one thing after a good write: the reader's key, the stored value, or the
    // file itself.
    if (damage == QLatin1String("other key")) {
        reader = UserDataProtection(dir->filePath("other/key").toStdString());
        std::string ignored;
        // protect must return 0 with this other path, so unlike the no-key case the reader has a
        // key of its own, just not the one the value was written with.
        QCOMPARE(reader.protect("x", &ignored), 0);
    } else if (damage == QLatin1String("no key")) {
        reader = UserDataProtection(dir->filePath("none/key").toStdString());
    } else if (damage == QLatin1String("garbage")) {
        QSettings(file(), QSettings::IniFormat).setValue("admin/passwordProtected", "@@not base64@@");
    } else if (damage == QLatin1String("no password")) {
        QSettings(file(), QSettings::IniFormat).remove("admin/passwordProtected");
    } else {
        QFile::remove(file());
    }
    const DemoCredentials read = DemoCredentials::read(file(), reader);
    // Every kind of damage gives an empty password and an incomplete result rather than an error.
    QVERIFY(read.password().isEmpty());
    QVERIFY(!read.isComplete());
}

void TestDemoCredentials::rewriteDropsOlderValues()
{
    {
        QSettings ini(file(), QSettings::IniFormat);
        ini.setValue("admin/user", "old");
        ini.setValue("admin/password", "Old#Passw0rd");
    }
    // A write replaces the whole entry, so the clear password of the older layout is gone from the
    // file.
    QVERIFY(DemoCredentials::write(file(), "admin", kPassword, protection()));
    QVERIFY(!fileBytes(file()).contains("Old#Passw0rd"));
    QCOMPARE(DemoCredentials::read(file(), protection()).password(), kPassword);
    // Protection that fails stores no password, and no older one stays beside the new name.
    QVERIFY(!DemoCredentials::write(file(), "second", kPassword, UserDataProtection(std::string())));
    const DemoCredentials read = DemoCredentials::read(file(), protection());
    QCOMPARE(read.user(), QStringLiteral("second"));
    QVERIFY(read.password().isEmpty());
}

void TestDemoCredentials::notAFileIsLeftUnread_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("directory") << "directory";
    QTest::newRow("oversized") << "oversized";
    // clang-format on
}

// A FIFO in the file's place would hold the station's start for ever; a directory or an outsized
// file is no credentials file either. Each reads as no credentials, at once.
void TestDemoCredentials::notAFileIsLeftUnread()
{
    QFETCH(QString, kind);
    // Encoded for the POSIX calls below.
    const QByteArray path = QFile::encodeName(file());
    if (kind == "fifo") {
        // A FIFO with no writer, so opening it for reading would block.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == "directory") {
        QVERIFY(QDir().mkdir(file()));
    } else {
        QVERIFY(DemoCredentials::write(file(), "admin", kPassword, protection()));
        // Grows a valid file to 65 537 bytes, one byte past 64 KiB.
        QVERIFY(QFile::resize(file(), 64 * 1024 + 1));
    }
    // The read runs on another thread, so a blocking open cannot stall the test; it has 500 ms to
    // finish.
    auto answer = std::async(std::launch::async, [&] { return DemoCredentials::read(file(), protection()); });
    if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK); // lets the blocked open return
        // The read is waited for before failing, so its thread has ended before the test moves on.
        answer.wait();
        if (fd >= 0)
            ::close(fd);
        QFAIL("the read waited on the file");
    }
    const DemoCredentials read = answer.get();
    // Every kind reads as no user and an incomplete result.
    QVERIFY(!read.isComplete());
    QVERIFY(read.user().isEmpty());
}

// Runs without an application object.
QTEST_APPLESS_MAIN(TestDemoCredentials)
#include "tst_democredentials.moc"
