// LanguagePackLoader — reads and validates language packs (a folder with "layout.json" and an
// optional dictionary) into KeyboardLayout values, lists the languages of a pack directory, and
// provides the English (US) layout compiled into the library. It keeps no state, never writes a
// pack and never opens a dictionary; every failure is an English message in the optional error.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace glyphon {

// One key of a layout row. A key with the action "spacer" is an empty gap of its width.
struct KeyDefinition
{
    QString label;      // shown on the key; the text when the file gives none
    QString shiftLabel; // shown while shift is on; empty means the label in upper case
    QString text;       // typed, or handed to the composition engine
    QString action;     // a function key's name; empty for a character key
    int width = 10;     // columns of the panel's 100-column grid, 1 to 50
};

using KeyRow = QList<KeyDefinition>;

// A parsed language pack. Default-constructed, it is the empty layout of every failed load.
struct KeyboardLayout
{
    int schemaVersion = 0;
    QString locale;
    QString displayName;
    QString languageLabel;  // the language key's text; the locale when the file gives none
    QString engine;         // "direct", "pinyin", "romaji" or "hangul"
    QString basePath;       // absolute folder of the layout file
    QString dictionaryPath; // absolute, cleaned, '/'-separated; empty without a dictionary
    QList<KeyRow> letters;
    QList<KeyRow> symbols;
    QList<KeyRow> numeric;
    QHash<QString, QString> physicalKeys; // typed character -> text to insert
    QHash<QString, QString> altGrKeys;    // lower-case character pressed with AltGr -> text

    // Schema 1, a usable locale, a known engine, a dictionary for every composing engine, and
    // at least one row in each layer.
    bool isValid() const;
};

class LanguagePackLoader
{
public:
    // The largest layout file that is read.
    static constexpr qint64 maxLayoutBytes = 262144;

    // Reads one layout file. Returns the empty layout on failure; a layout that parses but is
    // not valid is returned with "Keyboard layout is incomplete".
    static KeyboardLayout loadFromFile(const QString &path, QString *error);
    // Reads the "layout.json" of a pack folder.
    static KeyboardLayout loadFromDirectory(const QString &directory, QString *error);
    // The English (US) layout compiled into the library.
    static KeyboardLayout loadBuiltInEnglish(QString *error);
    // The locales of the valid packs in packDirectory plus "en-US", sorted without regard to case.
    static QStringList discoverLanguages(const QString &packDirectory);
    // True when a locale can name a pack folder inside the pack directory: not empty, without a
    // path separator and without "..".
    static bool isSafeLocale(const QString &locale);
};

} // namespace glyphon
