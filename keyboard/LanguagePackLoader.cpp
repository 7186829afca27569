// LanguagePackLoader — layout files to KeyboardLayout values. Logs nothing and throws nothing:
// every failure is an English message in the caller's optional error text.
#include "LanguagePackLoader.h"

#include <QDir>
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <climits>
#include <cmath>

// The resource initialiser must be called from the global namespace. Calling it also keeps the
// compiled-in layout in programs that link the library's static archive.
static void registerGlyphonResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(glyphon);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace glyphon {

namespace {

const QString kBuiltInEnglishPath = QStringLiteral(":/glyphon/packs/en-US/layout.json");

// Whether two spellings of a path that differ only in letter case name the same entry.
#if defined(_WIN32) || defined(__APPLE__)
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// A JSON number that is an integer within the int range; anything else reads as the fallback.
int readInt(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < INT_MIN || number > INT_MAX)
        return fallback;
    return static_cast<int>(number);
}

bool isKnownEngine(const QString &engine)
{
    return engine == QLatin1String("direct") || engine == QLatin1String("pinyin") || engine == QLatin1String("romaji")
           || engine == QLatin1String("hangul");
}

// The dictionary must be the folder's own: compared by canonical paths, so that neither ".."
// nor a symbolic link leads outside, and with letter case only where the file system ignores it.
bool resolveDictionary(const QString &basePath, const QString &name, QString *resolved)
{
    const QString path = QDir::fromNativeSeparators(QDir::cleanPath(QDir(basePath).absoluteFilePath(name)));
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    const QString canonicalBase = QFileInfo(basePath).canonicalFilePath();
    if (canonicalPath.isEmpty() || canonicalBase.isEmpty())
        return false;
    const QString prefix = QDir::fromNativeSeparators(canonicalBase) + QLatin1Char('/');
    if (!QDir::fromNativeSeparators(canonicalPath).startsWith(prefix, kPathCase))
        return false;
    *resolved = path;
    return true;
}

// One layer: an array of non-empty rows of key objects. An empty array gives no rows and no
// message; any fault gives no rows and its message.
QList<KeyRow> parseRows(const QJsonValue &value, QString *error)
{
    if (!value.isArray()) {
        setError(error, QStringLiteral("Keyboard layer must be an array"));
        return {};
    }
    QList<KeyRow> rows;
    const QJsonArray rowValues = value.toArray();
    for (const QJsonValue &rowValue : rowValues) {
        if (!rowValue.isArray()) {
            setError(error, QStringLiteral("Keyboard row must be an array"));
            return {};
        }
        KeyRow row;
        const QJsonArray keyValues = rowValue.toArray();
        for (const QJsonValue &keyValue : keyValues) {
            if (!keyValue.isObject()) {
                setError(error, QStringLiteral("Keyboard key must be an object"));
                return {};
            }
            const QJsonObject object = keyValue.toObject();
            KeyDefinition key;
            key.label = object.value(QLatin1String("label")).toString();
            key.shiftLabel = object.value(QLatin1String("shiftLabel")).toString();
            key.text = object.value(QLatin1String("text")).toString();
            key.action = object.value(QLatin1String("action")).toString();
            key.width = readInt(object.value(QLatin1String("width")), 10);
            if (key.width < 1 || key.width > 50 || (key.text.isEmpty() && key.action.isEmpty())) {
                setError(error, QStringLiteral("Keyboard key definition is invalid"));
                return {};
            }
            if (key.label.isEmpty())
                key.label = key.text;
            row.append(key);
        }
        if (row.isEmpty()) {
            setError(error, QStringLiteral("Keyboard row cannot be empty"));
            return {};
        }
        rows.append(row);
    }
    return rows;
}

// One physical keymap: absent is empty; otherwise an object of one-unit names to 1..4-unit texts.
bool parseKeymap(const QJsonValue &value, QHash<QString, QString> *map, QString *error)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject()) {
        setError(error, QStringLiteral("Physical keymap must be an object"));
        return false;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.key();
        const QString text = it.value().toString();
        if (name.size() != 1 || text.isEmpty() || text.size() > 4) {
            setError(error, QStringLiteral("Physical keymap entry is invalid"));
            return false;
        }
        map->insert(name, text);
    }
    return true;
}

} // namespace

bool LanguagePackLoader::isSafeLocale(const QString &locale)
{
    return !locale.isEmpty() && !locale.contains(QLatin1Char('/')) && !locale.contains(QLatin1Char('\\'))
           && !locale.contains(QLatin1String(".."));
}

bool KeyboardLayout::isValid() const
{
    return schemaVersion == 1 && LanguagePackLoader::isSafeLocale(locale) && isKnownEngine(engine)
           && (engine == QLatin1String("direct") || !dictionaryPath.isEmpty()) && !letters.isEmpty()
           && !symbols.isEmpty() && !numeric.isEmpty();
}

KeyboardLayout LanguagePackLoader::loadFromFile(const QString &path, QString *error)
{
    if (error)
        *error = QString();

    // Only regular files are opened: a FIFO would block the open itself, and a device could feed
    // the read without end. The read is bounded in any case, by the limit plus the byte that
    // shows the file grew past the limit after it was opened.
    const QString cannotOpen = QStringLiteral("Cannot open keyboard layout: %1").arg(path);
    const QString tooLarge = QStringLiteral("Keyboard layout exceeds the 256 KiB limit");
    QFile file;
    const halvo_file::Status opened = openRegularFile(file, path, maxLayoutBytes);
    if (opened != halvo_file::kOk) {
        setError(error, opened == halvo_file::kTooLarge ? tooLarge : cannotOpen);
        return {};
    }
    const QByteArray data = file.read(maxLayoutBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        setError(error, cannotOpen);
        return {};
    }
    if (data.size() > maxLayoutBytes) {
        setError(error, tooLarge);
        return {};
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setError(error, QStringLiteral("Invalid keyboard JSON: %1").arg(parseError.errorString()));
        return {};
    }
    const QJsonObject root = document.object();

    KeyboardLayout layout;
    layout.schemaVersion = readInt(root.value(QLatin1String("schemaVersion")), 0);
    layout.locale = root.value(QLatin1String("locale")).toString();
    layout.displayName = root.value(QLatin1String("displayName")).toString();
    layout.languageLabel = root.value(QLatin1String("languageLabel")).toString();
    layout.engine = root.value(QLatin1String("engine")).toString();
    layout.basePath = QFileInfo(path).absolutePath();

    const QString dictionary = root.value(QLatin1String("dictionary")).toString();
    if (!dictionary.isEmpty() && !resolveDictionary(layout.basePath, dictionary, &layout.dictionaryPath)) {
        setError(error, QStringLiteral("Keyboard dictionary is missing or outside the language package"));
        return {};
    }
    if (layout.languageLabel.isEmpty())
        layout.languageLabel = layout.locale;
    if (layout.schemaVersion != 1) {
        setError(error, QStringLiteral("Unsupported keyboard layout schema"));
        return {};
    }
    if (!isKnownEngine(layout.engine)) {
        setError(error, QStringLiteral("Input engine '%1' is not compiled into this build").arg(layout.engine));
        return {};
    }

    const QJsonObject layers = root.value(QLatin1String("layers")).toObject();
    const struct
    {
        const char *name;
        QList<KeyRow> *rows;
    } layerTargets[] = {
        {"letters", &layout.letters},
        {"symbols", &layout.symbols},
        {"numeric", &layout.numeric},
    };
    for (const auto &layer : layerTargets) {
        *layer.rows = parseRows(layers.value(QLatin1String(layer.name)), error);
        if (layer.rows->isEmpty())
            return {};
    }

    const QJsonObject keymap = root.value(QLatin1String("physicalKeymap")).toObject();
    if (!parseKeymap(keymap.value(QLatin1String("keys")), &layout.physicalKeys, error)
        || !parseKeymap(keymap.value(QLatin1String("altGr")), &layout.altGrKeys, error))
        return {};

    // The locale names the pack's folder when the language is chosen, so it must stay a plain
    // folder name.
    if (!layout.locale.isEmpty() && !isSafeLocale(layout.locale)) {
        setError(error, QStringLiteral("Keyboard layout locale is invalid"));
        return {};
    }
    if (!layout.isValid())
        setError(error, QStringLiteral("Keyboard layout is incomplete"));
    return layout;
}

KeyboardLayout LanguagePackLoader::loadFromDirectory(const QString &directory, QString *error)
{
    if (error)
        *error = QString();
    const QDir folder(directory);
    if (!folder.exists()) {
        setError(error, QStringLiteral("Language-pack directory does not exist: %1").arg(directory));
        return {};
    }
    return loadFromFile(folder.filePath(QStringLiteral("layout.json")), error);
}

KeyboardLayout LanguagePackLoader::loadBuiltInEnglish(QString *error)
{
    registerGlyphonResources();
    return loadFromFile(kBuiltInEnglishPath, error);
}

QStringList LanguagePackLoader::discoverLanguages(const QString &packDirectory)
{
    QStringList locales{QStringLiteral("en-US")};
    const QDir directory(packDirectory);
    const QStringList folders = directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &folder : folders) {
        const KeyboardLayout layout = loadFromDirectory(directory.filePath(folder), nullptr);
        if (layout.isValid() && !locales.contains(layout.locale))
            locales.append(layout.locale);
    }
    locales.sort(Qt::CaseInsensitive);
    return locales;
}

} // namespace glyphon
