// The station's installation settings file: created owner-only with a drawn example, read like the
// authentication library's file, and the demo_credentials switch.
#include "SetupPasswordRule.h"
#include "StationSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace sorvane;

// This lets Status values sit in QTest data columns.
Q_DECLARE_METATYPE(sorvane::StationSettings::Status)

namespace {

// Writes the settings file of dir with text; its path, empty when it could not be written.
QString writeSettings(const QTemporaryDir &dir, const QByteArray &text)
{
    // The file is written under the name load reads in that directory.
    const QString path = dir.filePath("halvo_station.conf");
    QFile f(path);
    // A failed or short write yields an empty path, which callers check.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() ? path : QString();
}

} // namespace

class TestStationSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createdOwnerOnlyWithDrawnExample();
    void readsFile_data();
    void readsFile();
    void missingDirectoryGivesDrawnValues();
    void ldapUseTls_data();
    void ldapUseTls();
    void removeKey_data();
    void removeKey();
};

void TestStationSettings::createdOwnerOnlyWithDrawnExample()
{
    QTemporaryDir a;
    QTemporaryDir b;
    // In a directory without the file, load writes one and reports Created.
    const StationSettings first = StationSettings::load(a.path());
    QCOMPARE(first.status(), StationSettings::Created);
    QVERIFY(!first.demoCredentialsEnabled());
    QCOMPARE(first.setupExamplePassword().size(), 10);
    QVERIFY(SetupPasswordRule::hasAllClasses(first.setupExamplePassword()));
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(first.filePath()).constData(), &st), 0);
    // The created file grants owner read and write only.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QFile f(first.filePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The file holds the drawn example and the demo switch off, each as its own key=value line.
    QVERIFY(text.contains("setup_example_password=" + first.setupExamplePassword().toUtf8() + "\n"));
    QVERIFY(text.contains("demo_credentials=off\n"));

    // Read back the same; another installation draws its own.
    const StationSettings again = StationSettings::load(a.path());
    QCOMPARE(again.status(), StationSettings::Read);
    QCOMPARE(again.setupExamplePassword(), first.setupExamplePassword());
    // A second installation directory draws its own example.
    QVERIFY(StationSettings::load(b.path()).setupExamplePassword() != first.setupExamplePassword());
    // The demo credentials file lives beside the settings file in the same directory.
    QCOMPARE(first.demoCredentialsPath(), a.filePath("demo_credentials.ini"));
}

void TestStationSettings::readsFile_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<StationSettings::Status>("status");
    QTest::addColumn<QString>("example"); // empty: a drawn one
    QTest::addColumn<bool>("demo");
    // Blanks, tabs and the carriage return around key and value are dropped. Lines starting with #
    // and empty lines are skipped.
    QTest::newRow("blanks and comments") << QByteArray("# station\n  setup_example_password =  Qw3#rtyUi9 \r\n\n" "\tdemo_credentials\t=\toff\n") << StationSettings::Read << "Qw3#rtyUi9" << false;
    // The demo switch is on only for on, in any case; a missing key or any other value means off.
    QTest::newRow("demo on in capitals") << QByteArray("setup_example_password=Qw3#rtyUi9\ndemo_credentials=ON\n") << StationSettings::Read << "Qw3#rtyUi9" << true;
    QTest::newRow("demo missing is off") << QByteArray("setup_example_password=Qw3#rtyUi9\n") << StationSettings::Read << "Qw3#rtyUi9" << false;
    QTest::newRow("demo unknown value is off") << QByteArray("demo_credentials=no\n") << StationSettings::Read << "" << false;
    // An example that breaks the password rule is replaced by a drawn one, while the file still
    // counts as Read.
    QTest::newRow("example breaking the rule is replaced") << QByteArray("setup_example_password=password\ndemo_credentials=on\n") << StationSettings::Read << "" << true;
    QTest::newRow("keys of later settings are ignored") << QByteArray("later_key=1\nsetup_example_password=A1b2#c3d4E\n") << StationSettings::Read << "A1b2#c3d4E" << false;
    // A single line without = makes the whole file Unreadable, which drops even the earlier
    // demo_credentials=on.
    QTest::newRow("line without equals") << QByteArray("demo_credentials=on\nbroken line\n") << StationSettings::Unreadable << "" << false;
    // clang-format on
}

void TestStationSettings::readsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(StationSettings::Status, status);
    QFETCH(QString, example);
    QFETCH(bool, demo);
    QTemporaryDir dir;
    QFile f(writeSettings(dir, text));
    QVERIFY(!f.fileName().isEmpty());
    const StationSettings s = StationSettings::load(dir.path());
    QCOMPARE(s.status(), status);
    QCOMPARE(s.demoCredentialsEnabled(), demo);
    // An empty expected example means a drawn one, so only the rule checks below apply.
    if (!example.isEmpty())
        QCOMPARE(s.setupExamplePassword(), example);
    QVERIFY(SetupPasswordRule::hasAllClasses(s.setupExamplePassword()));
    QVERIFY(s.setupExamplePassword().size() >= SetupPasswordRule::kMinLength);
    // An existing file is never rewritten.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), text);
}

void TestStationSettings::missingDirectoryGivesDrawnValues()
{
    QTemporaryDir dir;
    // The directory does not exist, so the status is NotCreated, yet the values are still usable:
    // a drawn example and demo off.
    const StationSettings s = StationSettings::load(dir.filePath("gone"));
    QCOMPARE(s.status(), StationSettings::NotCreated);
    QVERIFY(SetupPasswordRule::hasAllClasses(s.setupExamplePassword()));
    QVERIFY(!s.demoCredentialsEnabled());
}

void TestStationSettings::ldapUseTls_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("tls");
    // A missing key keeps TLS on. Only off, in any case and with blanks allowed around =, turns it
    // off; any other value keeps it on.
    QTest::newRow("missing") << QByteArray("demo_credentials=off\n") << true;
    QTest::newRow("off") << QByteArray("ldap_use_tls=off\n") << false;
    QTest::newRow("off in capitals") << QByteArray("ldap_use_tls = OFF\n") << false;
    QTest::newRow("on") << QByteArray("ldap_use_tls=on\n") << true;
    QTest::newRow("any other value") << QByteArray("ldap_use_tls=no\n") << true;
    // clang-format on
}

// Only the installation's explicit "off" lets the default source speak plain LDAP.
void TestStationSettings::ldapUseTls()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, tls);
    QTemporaryDir dir;
    QVERIFY(!writeSettings(dir, text).isEmpty());
    QCOMPARE(StationSettings::load(dir.path()).defaultSourceUseTls(), tls);
}

void TestStationSettings::removeKey_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("kept");
    // clang-format off
    QTest::newRow("between others, blanks around") << QByteArray("# station\na=1\n  default_source_admin_password = S3cr=t!\r\nb=2\n") << QByteArray("# station\na=1\nb=2\n");
    // A last line without a newline is dropped; the newline that ended the previous line stays.
    QTest::newRow("last line without newline") << QByteArray("a=1\ndefault_source_admin_password=S3cret") << QByteArray("a=1\n");
    // Every line with the key goes, not only the first.
    QTest::newRow("twice") << QByteArray("default_source_admin_password=x\na=1\ndefault_source_admin_password=y\n") << QByteArray("a=1\n");
    // A line is dropped only when its key is exactly this name; a comment naming it and a key that
    // merely starts with it stay.
    QTest::newRow("a comment naming it stays") << QByteArray("#default_source_admin_password=x\na=1\n") << QByteArray("#default_source_admin_password=x\na=1\n");
    QTest::newRow("a longer key stays") << QByteArray("default_source_admin_password_old=x\n") << QByteArray("default_source_admin_password_old=x\n");
    // clang-format on
}

// The file is rewritten whole and owner-only without the key's lines, every other line as it was.
void TestStationSettings::removeKey()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString path = writeSettings(dir, text);
    QVERIFY(!path.isEmpty());
    QFile f(path);
    // The file starts at 0644. After a removal it ends at 0600, but when nothing matched its mode
    // stays 0644.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(StationSettings::removeKey(path, StationSettings::kKeyDefaultSourceAdminPassword));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), kept);
    f.close();
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), text == kept ? 0644 : 0600);
    // Nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"halvo_station.conf"});
    // A file that cannot be read is not written.
    QVERIFY(!StationSettings::removeKey(dir.filePath("missing.conf"), StationSettings::kKeyDefaultSourceAdminPassword));
    QVERIFY(!QFile::exists(dir.filePath("missing.conf")));
}

QTEST_APPLESS_MAIN(TestStationSettings)
#include "tst_stationsettings.moc"
