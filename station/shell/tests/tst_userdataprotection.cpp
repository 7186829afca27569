// Per-user data protection on Linux: round trip, the owner-only key made once and never replaced,
// and values that must not restore (another key, damage, a missing key).
#include "ShellTestSupport.h"
#include "UserDataProtection.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace sorvane;
using sorvane::testing::fileBytes;

namespace {

// Returns the permission bits of path, or -1 when stat fails.
int modeOf(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TestUserDataProtection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void roundTripMakesOwnerOnlyKey();
    void keyIsNeverReplaced();
    void refusedValues_data();
    void refusedValues();
    void defaultKeyFollowsDataHome();

private:
    std::unique_ptr<QTemporaryDir> dir;
    // The key sits two directory levels down, in directories that do not exist yet, so the first
    // protect must create them.
    QString keyPath() const { return dir->filePath("a/b/user_data.key"); }
};

void TestUserDataProtection::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestUserDataProtection::roundTripMakesOwnerOnlyKey()
{
    const UserDataProtection p(keyPath().toStdString());
    const std::string secret = "Pässwort#1 中文";
    std::string sealed;
    // protect answers an int code, compared with the enum's values.
    QCOMPARE(p.protect(secret, &sealed), int(UserDataProtection::Ok));
    // The sealed value never contains the secret's bytes as they are.
    QVERIFY(sealed.find(secret) == std::string::npos);
    // The first protect creates a 32-byte key file with mode 0600, inside directories made 0700.
    QCOMPARE(QFileInfo(keyPath()).size(), 32);
    QCOMPARE(modeOf(keyPath()), 0600);
    QCOMPARE(modeOf(dir->filePath("a/b")), 0700);
    QCOMPARE(modeOf(dir->filePath("a")), 0700);
    std::string back;
    QCOMPARE(p.restore(sealed, &back), int(UserDataProtection::Ok));
    QCOMPARE(back, secret);
    // Each protection draws its own nonce.
    std::string again;
    QCOMPARE(p.protect(secret, &again), int(UserDataProtection::Ok));
    QVERIFY(again != sealed);
}

void TestUserDataProtection::keyIsNeverReplaced()
{
    const UserDataProtection p(keyPath().toStdString());
    std::string sealed;
    QCOMPARE(p.protect("first", &sealed), int(UserDataProtection::Ok));
    const QByteArray key = fileBytes(keyPath());
    std::string second;
    QCOMPARE(p.protect("second", &second), int(UserDataProtection::Ok));
    // A second protect reuses the existing key file byte for byte.
    QCOMPARE(fileBytes(keyPath()), key);

    // A damaged key file stays as it is: protecting fails rather than making a new key.
    QFile f(keyPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("short");
    f.close();
    // The five-byte file is not a usable key, so protect answers ErrKey and writes nothing over
    // it.
    QCOMPARE(p.protect("third", &second), int(UserDataProtection::ErrKey));
    QCOMPARE(fileBytes(keyPath()), QByteArray("short"));
}

void TestUserDataProtection::refusedValues_data()
{
    // clang-format off
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("code");
    QTest::newRow("another key") << "other key" << int(UserDataProtection::ErrInvalid);
    QTest::newRow("missing key") << "no key" << int(UserDataProtection::ErrKey);
    QTest::newRow("flipped byte") << "flip" << int(UserDataProtection::ErrInvalid);
    QTest::newRow("cut short") << "cut" << int(UserDataProtection::ErrInvalid);
    QTest::newRow("empty") << "empty" << int(UserDataProtection::ErrInvalid);
    // clang-format on
}

void TestUserDataProtection::refusedValues()
{
    QFETCH(QString, damage);
    QFETCH(int, code);
    const UserDataProtection p(keyPath().toStdString());
    std::string sealed;
    QCOMPARE(p.protect("Adm1n#station", &sealed), int(UserDataProtection::Ok));
    // reader is the key path used for restoring. Only the other-key and no-key rows change it; the
    // rest damage sealed.
    std::string reader = keyPath().toStdString();
    if (damage == QLatin1String("other key")) {
        reader = dir->filePath("other.key").toStdString();
        std::string ignored;
        // Protecting once through the other path creates a separate key there.
        QCOMPARE(UserDataProtection(reader).protect("x", &ignored), int(UserDataProtection::Ok));
    } else if (damage == QLatin1String("no key")) {
        reader = dir->filePath("none/user_data.key").toStdString();
    } else if (damage == QLatin1String("flip")) {
        // Swapping the middle byte between A and B always changes it, whatever it held.
        sealed[sealed.size() / 2] = sealed[sealed.size() / 2] == 'A' ? 'B' : 'A';
    } else if (damage == QLatin1String("cut")) {
        sealed.resize(sealed.size() - 4);
    } else {
        sealed.clear();
    }
    // back starts non-empty, so the check below proves that a refused restore clears it.
    std::string back = "left over";
    // Restoring with another key and damaged, cut or empty input answer ErrInvalid; a missing key
    // file answers ErrKey.
    QCOMPARE(UserDataProtection(reader).restore(sealed, &back), code);
    QVERIFY(back.empty());
    // Restoring never makes a key.
    if (damage == QLatin1String("no key"))
        QVERIFY(!QFile::exists(QString::fromStdString(reader)));
}

void TestUserDataProtection::defaultKeyFollowsDataHome()
{
    // An absolute XDG_DATA_HOME is the base, with sorvane/halvo_station/user_data.key under it.
    qputenv("XDG_DATA_HOME", dir->path().toUtf8());
    QCOMPARE(QString::fromStdString(UserDataProtection::defaultKeyPath()),
             dir->filePath("sorvane/halvo_station/user_data.key"));
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and the path
    // falls back to HOME/.local/share.
    qputenv("XDG_DATA_HOME", "relative/ignored");
    qputenv("HOME", dir->path().toUtf8());
    QCOMPARE(QString::fromStdString(UserDataProtection::defaultKeyPath()),
             dir->filePath(".local/share/sorvane/halvo_station/user_data.key"));
    std::string sealed;
    // A default-constructed protection uses defaultKeyPath and creates the key there on its first
    // protect.
    QCOMPARE(UserDataProtection().protect("x", &sealed), int(UserDataProtection::Ok));
    QVERIFY(QFile::exists(dir->filePath(".local/share/sorvane/halvo_station/user_data.key")));
}

QTEST_APPLESS_MAIN(TestUserDataProtection)
#include "tst_userdataprotection.moc"
