// Tests of the language-pack loader: layout files written into a fresh temporary folder per test,
// each built from one small valid layout with a few members replaced.
#include "LanguagePackLoader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

using glyphon::KeyboardLayout;
using glyphon::LanguagePackLoader;

namespace {

// The one valid layout every test starts from: schema 1, the direct engine and one single-key row
// in each of the three layers. Tests replace its locale where they need a real one.
const char kBaseLayout[] = R"({
  "schemaVersion": 1, "locale": "xx-XX", "displayName": "Test", "engine": "direct",
  "layers": {"letters": [[{"text": "q"}]], "symbols": [[{"text": "1"}]], "numeric": [[{"text": "2"}]]}
})";

// Members of patch replace those of base, objects merged member by member; the string
// "<remove>" removes a member.
QJsonObject merged(QJsonObject base, const QJsonObject &patch)
{
    // Nested objects recurse, so a patch like {"layers": {"symbols": {}}} replaces only symbols
    // and keeps letters and numeric. Arrays and scalars are replaced whole, so a patched layer
    // array is not merged key by key.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        // The sentinel is tested before the object case, so "<remove>" deletes a member at any
        // depth; {"layers": "<remove>"} drops all three layers at once.
        if (it.value() == QJsonValue(QStringLiteral("<remove>")))
            base.remove(it.key());
        else if (it.value().isObject() && base.value(it.key()).isObject())
            base[it.key()] = merged(base.value(it.key()).toObject(), it.value().toObject());
        else
            base[it.key()] = it.value();
    }
    // base is taken by value, so the caller's object is left as it was.
    return base;
}

// Returns the base layout with the JSON patch applied, as indented JSON text ready to be written
// to a file.
QByteArray layoutWith(const QByteArray &patch)
{
    const QJsonObject base = QJsonDocument::fromJson(kBaseLayout).object();
    // An empty patch means no change. A patch that is not valid JSON also yields an empty object,
    // so the base would be written unchanged without any failure.
    const QJsonObject changes = QJsonDocument::fromJson(patch.isEmpty() ? "{}" : patch).object();
    return QJsonDocument(merged(base, changes)).toJson();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // Parent folders are created first, so paths such as pack/layout.json or zh-CN/sub/dict.bin
    // can be written into a fresh temporary folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when the file opened and every byte was written; a short write fails the caller's
    // QVERIFY. The file closes when it leaves scope.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class TestLanguagePackLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void messages_data();
    void messages();
    void unreadableJson_data();
    void unreadableJson();
    void sizeLimit_data();
    void sizeLimit();
    void nonRegularFilesAreRefused_data();
    void nonRegularFilesAreRefused();
    void keyDefaults_data();
    void keyDefaults();
    void keymaps();
    void dictionary_data();
    void dictionary();
    void incompleteLayoutIsReturned();
    void missingDirectory();
    void discovery();
    void discoveryOfMissingOrCurrentFolder();
    void builtInEnglish();

private:
    // Held by pointer so init can replace it before every test function. Replacing it deletes the
    // old folder with its contents, so no test sees another test's files.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestLanguagePackLoader::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestLanguagePackLoader::messages_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QString>("message");
    // message is the exact error text expected, a null QString where the loader must report
    // nothing; loaded is whether the result is valid.
    QTest::addColumn<bool>("loaded");

    QTest::newRow("valid") << QByteArray() << QString() << true;
    // 1.0 is accepted as schema 1, while "1" as text and 1.5 are refused, so the version must be a
    // JSON number equal to 1.
    QTest::newRow("schema 1.0") << QByteArray(R"({"schemaVersion": 1.0})") << QString() << true;
    QTest::newRow("schema as text") << QByteArray(R"({"schemaVersion": "1"})") << "Unsupported keyboard layout schema" << false;
    QTest::newRow("schema 2") << QByteArray(R"({"schemaVersion": 2})") << "Unsupported keyboard layout schema" << false;
    QTest::newRow("schema 1.5") << QByteArray(R"({"schemaVersion": 1.5})") << "Unsupported keyboard layout schema" << false;
    // Both the schema and the dictionary are wrong here; the expected text shows that the
    // dictionary failure is the one reported.
    QTest::newRow("missing dictionary before schema") << QByteArray(R"({"schemaVersion": 2, "dictionary": "none.bin"})") << "Keyboard dictionary is missing or outside the language package" << false;
    // Engine names are matched with their letter case. A missing engine is reported with an empty
    // name between the quotes.
    QTest::newRow("engine letter case") << QByteArray(R"({"engine": "Pinyin"})") << "Input engine 'Pinyin' is not compiled into this build" << false;
    QTest::newRow("engine missing") << QByteArray(R"({"engine": "<remove>"})") << "Input engine '' is not compiled into this build" << false;
    // Removing all layers gives the same message as a layer that is an object, so an absent layer
    // counts as not an array.
    QTest::newRow("layers missing") << QByteArray(R"({"layers": "<remove>"})") << "Keyboard layer must be an array" << false;
    QTest::newRow("layer not array") << QByteArray(R"({"layers": {"symbols": {}}})") << "Keyboard layer must be an array" << false;
    // An empty layer makes the layout invalid but sets no error text.
    QTest::newRow("empty layer") << QByteArray(R"({"layers": {"letters": []}})") << QString() << false;
    QTest::newRow("empty row") << QByteArray(R"({"layers": {"letters": [[]]}})") << "Keyboard row cannot be empty" << false;
    QTest::newRow("row not array") << QByteArray(R"({"layers": {"numeric": [{"text": "1"}]}})") << "Keyboard row must be an array" << false;
    QTest::newRow("key not object") << QByteArray(R"({"layers": {"letters": [["q"]]}})") << "Keyboard key must be an object" << false;
    QTest::newRow("key without members") << QByteArray(R"({"layers": {"letters": [[{}]]}})") << "Keyboard key definition is invalid" << false;
    // Widths must lie from 1 to 50: 0, 51 and -5 are refused, and 50 is the largest accepted.
    QTest::newRow("width 0") << QByteArray(R"({"layers": {"letters": [[{"text": "q", "width": 0}]]}})") << "Keyboard key definition is invalid" << false;
    QTest::newRow("width 51") << QByteArray(R"({"layers": {"letters": [[{"text": "q", "width": 51}]]}})") << "Keyboard key definition is invalid" << false;
    QTest::newRow("width -5") << QByteArray(R"({"layers": {"letters": [[{"text": "q", "width": -5}]]}})") << "Keyboard key definition is invalid" << false;
    QTest::newRow("width 50") << QByteArray(R"({"layers": {"letters": [[{"text": "q", "width": 50}]]}})") << QString() << true;
    // keys and altGr must be objects whenever they are present, null included. A whole
    // physicalKeymap given as an array is still accepted.
    QTest::newRow("keys array") << QByteArray(R"({"physicalKeymap": {"keys": []}})") << "Physical keymap must be an object" << false;
    QTest::newRow("keys null") << QByteArray(R"({"physicalKeymap": {"keys": null}})") << "Physical keymap must be an object" << false;
    QTest::newRow("altGr null") << QByteArray(R"({"physicalKeymap": {"altGr": null}})") << "Physical keymap must be an object" << false;
    // Each keymap name must be one character, and each value must be a string of one to four
    // characters.
    QTest::newRow("keymap name of two") << QByteArray(R"({"physicalKeymap": {"keys": {"ab": "x"}}})") << "Physical keymap entry is invalid" << false;
    QTest::newRow("keymap empty value") << QByteArray(R"({"physicalKeymap": {"keys": {"a": ""}}})") << "Physical keymap entry is invalid" << false;
    QTest::newRow("keymap value of five") << QByteArray(R"({"physicalKeymap": {"altGr": {"a": "abcde"}}})") << "Physical keymap entry is invalid" << false;
    QTest::newRow("keymap numeric value") << QByteArray(R"({"physicalKeymap": {"keys": {"a": 5}}})") << "Physical keymap entry is invalid" << false;
    QTest::newRow("keymap array") << QByteArray(R"({"physicalKeymap": []})") << QString() << true;
    // Locales holding path separators or made of dots are refused.
    QTest::newRow("locale with slash") << QByteArray(R"({"locale": "a/b"})") << "Keyboard layout locale is invalid" << false;
    QTest::newRow("locale with backslash") << QByteArray(R"({"locale": "a\\b"})") << "Keyboard layout locale is invalid" << false;
    QTest::newRow("locale with dots") << QByteArray(R"({"locale": ".."})") << "Keyboard layout locale is invalid" << false;
    // clang-format on
}

void TestLanguagePackLoader::messages()
{
    QFETCH(QByteArray, patch);
    QFETCH(QString, message);
    QFETCH(bool, loaded);

    // The file sits one folder down, in pack/, which writeFile creates.
    const QString path = dir->filePath(QStringLiteral("pack/layout.json"));
    QVERIFY(writeFile(path, layoutWith(patch)));
    // Starting from a non-empty text checks that a successful load clears the error instead of
    // leaving it as it was.
    QString error = QStringLiteral("stale");
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    QCOMPARE(error, message);
    QCOMPARE(layout.isValid(), loaded);
    // Every failure in this table also leaves the locale empty, so a caller can tell failure from
    // the layout alone.
    QCOMPARE(layout.locale.isEmpty(), !loaded);
    // A null error text is allowed everywhere.
    QCOMPARE(LanguagePackLoader::loadFromFile(path, nullptr).isValid(), loaded);
}

void TestLanguagePackLoader::unreadableJson_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");

    // Parser wording is not pinned for these rows. An empty expected message only requires the
    // prefix followed by some reason.
    QTest::newRow("syntax error") << QByteArray("{\"locale\": ") << QString();
    // A well-formed document that is not an object still gets the JSON prefix, and its exact text
    // is pinned.
    QTest::newRow("top level array") << QByteArray("[1, 2]") << QStringLiteral("Invalid keyboard JSON: no error occurred");
    QTest::newRow("empty file") << QByteArray() << QString();
    // clang-format on
}

void TestLanguagePackLoader::unreadableJson()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    const QString path = dir->filePath(QStringLiteral("layout.json"));
    QVERIFY(writeFile(path, content));
    QString error;
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    QVERIFY(layout.locale.isEmpty());
    QVERIFY2(error.startsWith(QLatin1String("Invalid keyboard JSON: ")), qPrintable(error));
    QVERIFY(error.size() > QStringLiteral("Invalid keyboard JSON: ").size());
    if (!message.isEmpty())
        QCOMPARE(error, message);
}

void TestLanguagePackLoader::sizeLimit_data()
{
    // clang-format off
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("message");

    // 262144 bytes is 256 KiB, the largest size accepted. One byte more is refused with the limit
    // named in the message.
    QTest::newRow("at the limit") << 262144 << QString();
    QTest::newRow("one byte over") << 262145 << QStringLiteral("Keyboard layout exceeds the 256 KiB limit");
    // clang-format on
}

void TestLanguagePackLoader::sizeLimit()
{
    QFETCH(int, size);
    QFETCH(QString, message);

    QByteArray content = layoutWith({});
    // Padding with spaces keeps the JSON valid, so only the size decides the result.
    content.append(QByteArray(size - content.size(), ' '));
    QCOMPARE(content.size(), size);
    const QString path = dir->filePath(QStringLiteral("layout.json"));
    QVERIFY(writeFile(path, content));
    QString error;
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    QCOMPARE(error, message);
    QCOMPARE(layout.isValid(), message.isEmpty());
}

void TestLanguagePackLoader::nonRegularFilesAreRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    // Each row names a path that is not a readable regular file. The loader must refuse it with
    // the open message instead of waiting or reading without end.
    QTest::newRow("fifo without writer") << "fifo";
    QTest::newRow("endless device") << "device";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing file") << "missing";
    // clang-format on
}

void TestLanguagePackLoader::nonRegularFilesAreRefused()
{
    QFETCH(QString, kind);

    QString path = dir->filePath(QStringLiteral("layout.json"));
    // Opening a FIFO that has no writer for reading can block, so this row checks that the loader
    // refuses it and returns.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("device"))
        path = QStringLiteral("/dev/zero");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));

    QString error;
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    // The message names the path exactly as given, including for the missing file, whose path is
    // left unchanged.
    QCOMPARE(error, QStringLiteral("Cannot open keyboard layout: %1").arg(path));
    QVERIFY(layout.locale.isEmpty());
}

void TestLanguagePackLoader::keyDefaults_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("width");

    // With no label the text becomes the label, with no action the action stays empty, and with no
    // width the key gets 10.
    QTest::newRow("text only") << QByteArray(R"({"text": "q"})") << "q" << QString() << 10;
    QTest::newRow("own label kept") << QByteArray(R"({"text": " ", "label": "Space", "action": "space"})") << "Space" << "space" << 10;
    // A spacer needs neither text nor label.
    QTest::newRow("spacer alone") << QByteArray(R"({"action": "spacer"})") << QString() << "spacer" << 10;
    // A width written as text or as a fraction is not refused but replaced by the default 10,
    // unlike the out-of-range numbers in messages().
    QTest::newRow("width as text") << QByteArray(R"({"text": "q", "width": "20"})") << "q" << QString() << 10;
    QTest::newRow("fractional width") << QByteArray(R"({"text": "q", "width": 2.5})") << "q" << QString() << 10;
    QTest::newRow("width 1") << QByteArray(R"({"text": "q", "width": 1})") << "q" << QString() << 1;
    // clang-format on
}

void TestLanguagePackLoader::keyDefaults()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, label);
    QFETCH(QString, action);
    QFETCH(int, width);

    const QString path = dir->filePath(QStringLiteral("layout.json"));
    // The key is spliced into the only row of letters; the other layers come from the base.
    QVERIFY(writeFile(path, layoutWith(R"({"layers": {"letters": [[)" + key + "]]}}")));
    QString error;
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    QCOMPARE(error, QString());
    QCOMPARE(layout.letters.size(), 1);
    QCOMPARE(layout.letters[0].size(), 1);
    const glyphon::KeyDefinition &parsed = layout.letters[0][0];
    QCOMPARE(parsed.label, label);
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.width, width);
}

void TestLanguagePackLoader::keymaps()
{
    const QString path = dir->filePath(QStringLiteral("layout.json"));
    // An empty languageLabel falls back to the locale, as checked below.
    QVERIFY(writeFile(path, layoutWith(R"({"locale": "de-DE", "languageLabel": "",
        "physicalKeymap": {"keys": {"y": "z", "=": "\u0301"}, "altGr": {"e": "abcd"}}})")));
    QString error;
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    QCOMPARE(error, QString());
    QCOMPARE(layout.languageLabel, QStringLiteral("de-DE"));
    // basePath is the folder that holds the layout file.
    QCOMPARE(layout.basePath, dir->path());
    // Both keys entries are kept. The "=" value is a single combining character, which counts as
    // one character.
    QCOMPARE(layout.physicalKeys.size(), 2);
    QCOMPARE(layout.physicalKeys.value(QStringLiteral("=")), QString(QChar(0x0301)));
    QCOMPARE(layout.altGrKeys.value(QStringLiteral("e")), QStringLiteral("abcd"));
}

void TestLanguagePackLoader::dictionary_data()
{
    // clang-format off
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("dictionary");
    QTest::addColumn<QString>("resolved"); // relative to the temporary folder; empty when refused

    // Each row gives the engine, the dictionary value as written in the layout, and the path it
    // must resolve to.
    QTest::newRow("in the pack") << "pinyin" << "dict.bin" << "zh-CN/dict.bin";
    QTest::newRow("in a sub-folder") << "pinyin" << "sub/dict.bin" << "zh-CN/sub/dict.bin";
    // Dot segments are resolved before the check, so ./sub/../dict.bin lands at zh-CN/dict.bin.
    QTest::newRow("dot segments inside") << "pinyin" << "./sub/../dict.bin" << "zh-CN/dict.bin";
    // The test body replaces %ROOT% with the temporary folder path, giving an absolute path.
    QTest::newRow("absolute inside") << "pinyin" << "%ROOT%/zh-CN/dict.bin" << "zh-CN/dict.bin";
    // With the direct engine the dictionary path is still resolved and stored.
    QTest::newRow("direct keeps it") << "direct" << "dict.bin" << "zh-CN/dict.bin";
    QTest::newRow("missing") << "pinyin" << "none.bin" << QString();
    QTest::newRow("up and out") << "pinyin" << "../outside.bin" << QString();
    // The pack folder itself is refused, just like a missing file.
    QTest::newRow("the pack folder") << "pinyin" << "." << QString();
    // Links are followed: a file link and a folder link that lead outside zh-CN are refused, even
    // though their names lie inside it.
    QTest::newRow("link to outside") << "pinyin" << "link.bin" << QString();
    QTest::newRow("through a folder link") << "pinyin" << "rootlink/outside.bin" << QString();
    // ZH-CN is a separate folder beside zh-CN, so a name in a different letter case is outside the
    // pack.
    QTest::newRow("sibling in other letter case") << "pinyin" << "../ZH-CN/dict.bin" << QString();
    QTest::newRow("absolute in other letter case") << "pinyin" << "%ROOT%/ZH-CN/dict.bin" << QString();
    // clang-format on
}

void TestLanguagePackLoader::dictionary()
{
    QFETCH(QString, engine);
    QFETCH(QString, dictionary);
    QFETCH(QString, resolved);

    const QString root = dir->path();
    // The pack is zh-CN. ZH-CN and outside.bin lie beside it, and the two links inside it point to
    // outside.bin and to the temporary folder.
    QVERIFY(writeFile(root + QStringLiteral("/zh-CN/dict.bin"), "d"));
    QVERIFY(writeFile(root + QStringLiteral("/zh-CN/sub/dict.bin"), "d"));
    QVERIFY(writeFile(root + QStringLiteral("/ZH-CN/dict.bin"), "d"));
    QVERIFY(writeFile(root + QStringLiteral("/outside.bin"), "d"));
    QVERIFY(QFile::link(root + QStringLiteral("/outside.bin"), root + QStringLiteral("/zh-CN/link.bin")));
    QVERIFY(QFile::link(root, root + QStringLiteral("/zh-CN/rootlink")));

    // Building the patch as a QJsonObject escapes the path for JSON.
    QJsonObject patch{{QStringLiteral("engine"), engine},
                      {QStringLiteral("dictionary"), QString(dictionary).replace(QStringLiteral("%ROOT%"), root)}};
    const QString path = root + QStringLiteral("/zh-CN/layout.json");
    QVERIFY(writeFile(path, layoutWith(QJsonDocument(patch).toJson())));
    QString error;
    const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
    if (resolved.isEmpty()) {
        QCOMPARE(error, QStringLiteral("Keyboard dictionary is missing or outside the language package"));
        QVERIFY(layout.locale.isEmpty());
    } else {
        QCOMPARE(error, QString());
        QVERIFY(layout.isValid());
        // The stored path is compared as plain text, so it must carry no dot segments or doubled
        // separators.
        QCOMPARE(layout.dictionaryPath, root + QLatin1Char('/') + resolved);
    }
}

void TestLanguagePackLoader::incompleteLayoutIsReturned()
{
    const QString path = dir->filePath(QStringLiteral("layout.json"));
    // Both patches give "incomplete": pinyin with no dictionary, and an empty locale.
    for (const QByteArray &patch : {QByteArray(R"({"engine": "pinyin"})"), QByteArray(R"({"locale": ""})")}) {
        QVERIFY(writeFile(path, layoutWith(patch)));
        QString error;
        const KeyboardLayout layout = LanguagePackLoader::loadFromFile(path, &error);
        QCOMPARE(error, QStringLiteral("Keyboard layout is incomplete"));
        QVERIFY(!layout.isValid());
        // Unlike other failures, the partly read layout is returned, with its schema and letters
        // filled in.
        QCOMPARE(layout.schemaVersion, 1);
        QCOMPARE(layout.letters.size(), 1);
    }
}

void TestLanguagePackLoader::missingDirectory()
{
    // Nothing exists at this path before the first call.
    const QString missing = dir->filePath(QStringLiteral("ja-JP"));
    QString error;
    QVERIFY(LanguagePackLoader::loadFromDirectory(missing, &error).locale.isEmpty());
    QCOMPARE(error, QStringLiteral("Language-pack directory does not exist: %1").arg(missing));

    // A folder without a layout file is reported by the file it lacks.
    QVERIFY(QDir().mkpath(missing));
    // error is reused here; the second call replaces the first message.
    LanguagePackLoader::loadFromDirectory(missing, &error);
    QCOMPARE(error, QStringLiteral("Cannot open keyboard layout: %1/layout.json").arg(missing));
}

void TestLanguagePackLoader::discovery()
{
    const QString root = dir->path();
    // Four packs whose folder names match their locales.
    for (const char *locale : {"zh-CN", "ja-JP", "ko-KR", "en-US"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(locale) + QStringLiteral("/layout.json"),
                          layoutWith(QByteArray(R"({"locale": ")") + locale + "\"}")));
    // Listed under the locale it declares, whatever its folder is called.
    QVERIFY(writeFile(root + QStringLiteral("/french/layout.json"), layoutWith(R"({"locale": "fr-FR"})")));
    // Invalid packs, a hidden folder and a stray file are not listed.
    QVERIFY(writeFile(root + QStringLiteral("/broken/layout.json"), "{"));
    QVERIFY(writeFile(root + QStringLiteral("/incomplete/layout.json"), layoutWith(R"({"engine": "hangul"})")));
    QVERIFY(writeFile(root + QStringLiteral("/.hidden/layout.json"), layoutWith(R"({"locale": "hi-DE"})")));
    // This file lies in the root itself, not in a pack folder.
    QVERIFY(writeFile(root + QStringLiteral("/layout.json"), layoutWith(R"({"locale": "fi-LE"})")));

    // Each valid pack appears once, under the locale it declares, in the order shown.
    QCOMPARE(LanguagePackLoader::discoverLanguages(root), QStringList({"en-US", "fr-FR", "ja-JP", "ko-KR", "zh-CN"}));
}

void TestLanguagePackLoader::discoveryOfMissingOrCurrentFolder()
{
    // A root that does not exist still lists en-US.
    QCOMPARE(LanguagePackLoader::discoverLanguages(dir->filePath(QStringLiteral("none"))), QStringList{"en-US"});

    QVERIFY(writeFile(dir->filePath(QStringLiteral("ko/layout.json")), layoutWith(R"({"locale": "ko-KR"})")));
    const QString previous = QDir::currentPath();
    // An empty root means the current folder. The folder is restored before comparing, because a
    // failing QCOMPARE returns at once and would leave it changed.
    QVERIFY(QDir::setCurrent(dir->path()));
    const QStringList languages = LanguagePackLoader::discoverLanguages(QString());
    QDir::setCurrent(previous);
    // en-US is listed here even though no pack for it is on disk.
    QCOMPARE(languages, QStringList({"en-US", "ko-KR"}));
}

void TestLanguagePackLoader::builtInEnglish()
{
    QString error = QStringLiteral("stale");
    const KeyboardLayout layout = LanguagePackLoader::loadBuiltInEnglish(&error);
    QCOMPARE(error, QString());
    QVERIFY(layout.isValid());
    QCOMPARE(layout.locale, QStringLiteral("en-US"));
    QCOMPARE(layout.displayName, QStringLiteral("English (US)"));
    QCOMPARE(layout.languageLabel, QStringLiteral("EN"));
    QCOMPARE(layout.engine, QStringLiteral("direct"));
    // The built-in layout is read from the Qt resource system, so its basePath is a resource path.
    QCOMPARE(layout.basePath, QStringLiteral(":/glyphon/packs/en-US"));
    QVERIFY(layout.dictionaryPath.isEmpty());
    QVERIFY(layout.physicalKeys.isEmpty());
    QVERIFY(layout.altGrKeys.isEmpty());

    // Every row of every layer fills the 100 columns of the key grid.
    for (const auto *layer : {&layout.letters, &layout.symbols, &layout.numeric}) {
        for (const glyphon::KeyRow &row : *layer) {
            int columns = 0;
            for (const glyphon::KeyDefinition &key : row)
                columns += key.width;
            QCOMPARE(columns, 100);
        }
    }
    // The fourth key of the fifth letters row is the space bar.
    const glyphon::KeyDefinition space = layout.letters[4][3];
    QCOMPARE(space.text, QStringLiteral(" "));
    QCOMPARE(space.label, QStringLiteral("Space"));
    QCOMPARE(space.action, QStringLiteral("space"));
    // These two keys check that an escaped quote and an escaped backslash survive in the built-in
    // layout.
    QCOMPARE(layout.symbols[1][9].text, QStringLiteral("\""));
    QCOMPARE(layout.symbols[3][1].text, QStringLiteral("\\"));
}

QTEST_GUILESS_MAIN(TestLanguagePackLoader)
#include "tst_languagepackloader.moc"
