// RomajiInputEngine — owns the Japanese dictionary, its converter and the composition. The whole
// romaji buffer (at most 64 code units) is converted again after every change, so the kana always
// follow from the settled kana and the buffer alone.
#include "RomajiInputEngine.h"

namespace glyphon {

namespace {

// append refuses any character once the romaji buffer holds this many code units; settled kana do
// not count.
constexpr int kMaxRomaji = 64;
// Passed to the converter as the most candidates it may return.
constexpr int kMaxCandidates = 64;
const QChar kSyllabicN(0x3093); // ん
const QChar kSmallTsu(0x3063);  // っ
const QChar kLongVowel(0x30FC); // ー

// The table rows: a prefix and its kana before a, i, u, e, o; null where no key exists.
struct Row
{
    const char *prefix;
    // Indexed in kVowels order, so kana[1] belongs to the key prefix plus 'i'.
    const char *kana[5];
};

// table() turns each non-null cell into one key, e.g. row 'k' yields 'ka' through 'ko'; several
// rows give the same kana under different keys.
constexpr Row kRows[] = {
    {"", {"あ", "い", "う", "え", "お"}},
    {"k", {"か", "き", "く", "け", "こ"}},
    {"g", {"が", "ぎ", "ぐ", "げ", "ご"}},
    {"s", {"さ", "し", "す", "せ", "そ"}},
    {"z", {"ざ", "じ", "ず", "ぜ", "ぞ"}},
    {"j", {"じゃ", "じ", "じゅ", "じぇ", "じょ"}},
    {"t", {"た", "ち", "つ", "て", "と"}},
    {"d", {"だ", "ぢ", "づ", "で", "ど"}},
    {"n", {"な", "に", "ぬ", "ね", "の"}},
    {"h", {"は", "ひ", "ふ", "へ", "ほ"}},
    {"b", {"ば", "び", "ぶ", "べ", "ぼ"}},
    {"p", {"ぱ", "ぴ", "ぷ", "ぺ", "ぽ"}},
    {"f", {"ふぁ", "ふぃ", "ふ", "ふぇ", "ふぉ"}},
    {"m", {"ま", "み", "む", "め", "も"}},
    {"y", {"や", "い", "ゆ", "いぇ", "よ"}},
    {"r", {"ら", "り", "る", "れ", "ろ"}},
    {"w", {"わ", "うぃ", "う", "うぇ", "を"}},
    {"v", {"ゔぁ", "ゔぃ", "ゔ", "ゔぇ", "ゔぉ"}},
    {"ky", {"きゃ", "きぃ", "きゅ", "きぇ", "きょ"}},
    {"gy", {"ぎゃ", "ぎぃ", "ぎゅ", "ぎぇ", "ぎょ"}},
    {"sy", {"しゃ", "しぃ", "しゅ", "しぇ", "しょ"}},
    {"sh", {"しゃ", "し", "しゅ", "しぇ", "しょ"}},
    {"zy", {"じゃ", "じぃ", "じゅ", "じぇ", "じょ"}},
    {"jy", {"じゃ", "じぃ", "じゅ", "じぇ", "じょ"}},
    {"ty", {"ちゃ", "ちぃ", "ちゅ", "ちぇ", "ちょ"}},
    {"ch", {"ちゃ", "ち", "ちゅ", "ちぇ", "ちょ"}},
    {"cy", {"ちゃ", "ちぃ", "ちゅ", "ちぇ", "ちょ"}},
    {"dy", {"ぢゃ", "ぢぃ", "ぢゅ", "ぢぇ", "ぢょ"}},
    {"ny", {"にゃ", "にぃ", "にゅ", "にぇ", "にょ"}},
    {"hy", {"ひゃ", "ひぃ", "ひゅ", "ひぇ", "ひょ"}},
    {"by", {"びゃ", "びぃ", "びゅ", "びぇ", "びょ"}},
    {"py", {"ぴゃ", "ぴぃ", "ぴゅ", "ぴぇ", "ぴょ"}},
    {"my", {"みゃ", "みぃ", "みゅ", "みぇ", "みょ"}},
    {"ry", {"りゃ", "りぃ", "りゅ", "りぇ", "りょ"}},
    {"ts", {"つぁ", "つぃ", "つ", "つぇ", "つぉ"}},
    {"th", {"てゃ", "てぃ", "てゅ", "てぇ", "てょ"}},
    {"dh", {"でゃ", "でぃ", "でゅ", "でぇ", "でょ"}},
    {"wh", {"うぁ", "うぃ", nullptr, "うぇ", "うぉ"}},
    {"fy", {"ふゃ", nullptr, "ふゅ", nullptr, "ふょ"}},
    {"x", {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}},
    {"l", {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}},
    {"xy", {"ゃ", nullptr, "ゅ", nullptr, "ょ"}},
    {"ly", {"ゃ", nullptr, "ゅ", nullptr, "ょ"}},
};

// Keys that are not a prefix plus one vowel, appended after the rows; they include 'xn' and '-'.
constexpr const char *kFurtherKeys[][2] = {
    {"twu", "とぅ"}, {"dwu", "どぅ"}, {"xwa", "ゎ"},  {"lwa", "ゎ"}, {"xtu", "っ"},
    {"ltu", "っ"},   {"xtsu", "っ"},  {"ltsu", "っ"}, {"xn", "ん"},  {"-", "ー"},
};

constexpr char kVowels[] = "aiueo";

bool isVowel(QChar c)
{
    return QLatin1String(kVowels).contains(c);
}

bool isLatinLetter(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z');
}

// The longest key the text begins with, or null.
const RomajiTable::Entry *longestKey(QStringView text)
{
    // Scans the whole table on each call; the longest match wins, and a later match of equal
    // length does not replace an earlier one.
    const RomajiTable::Entry *best = nullptr;
    for (const RomajiTable::Entry &e : RomajiTable::table()) {
        if (text.startsWith(e.romaji) && (!best || e.romaji.size() > best->romaji.size()))
            best = &e;
    }
    return best;
}

// True when some key is longer than the text and begins with it: more letters may complete it.
bool beginsSomeKey(QStringView text)
{
    // For example 'ky' begins 'kya', so processRomajiInput keeps it pending instead of passing the
    // letters through.
    for (const RomajiTable::Entry &e : RomajiTable::table()) {
        if (e.romaji.size() > text.size() && QStringView(e.romaji).startsWith(text))
            return true;
    }
    return false;
}

} // namespace

const QList<RomajiTable::Entry> &RomajiTable::table()
{
    // Built once on first use, kRows first, then kFurtherKeys.
    static const QList<Entry> entries = [] {
        QList<Entry> list;
        for (const Row &row : kRows) {
            for (int v = 0; v < 5; ++v) {
                if (row.kana[v])
                    list.append(
                        Entry{QLatin1String(row.prefix) + QLatin1Char(kVowels[v]), QString::fromUtf8(row.kana[v])});
            }
        }
        for (const auto &key : kFurtherKeys)
            list.append(Entry{QLatin1String(key[0]), QString::fromUtf8(key[1])});
        return list;
    }();
    return entries;
}

// The converter is handed the dictionary that load fills.
RomajiInputEngine::RomajiInputEngine() : m_converter(m_dictionary) {}

bool RomajiInputEngine::load(const QString &path, QString *error)
{
    reset();
    return m_dictionary.load(path, error);
}

// The kana mode is left alone, so a toggle survives commits and loads.
void RomajiInputEngine::reset()
{
    m_settledKana.clear();
    m_romaji.clear();
    m_kana.clear();
    m_pendingRomaji.clear();
    m_candidates.clear();
}

bool RomajiInputEngine::append(const QString &text)
{
    if (text.size() != 1 || m_romaji.size() >= kMaxRomaji)
        return false;
    const QChar c = text.at(0).toLower();
    // The long-vowel mark is taken as '-' or as ー itself; ー has no key and passes through
    // processRomajiInput unchanged.
    if (isLatinLetter(c) || c == QLatin1Char('-') || c == kLongVowel) {
        m_romaji += c;
        processRomajiInput();
        refreshCandidates();
        return true;
    }
    // A character that ends the syllable: a pending "n" can no longer begin な..の.
    if (m_pendingRomaji == QLatin1String("n")) {
        // m_kana already holds the settled kana plus everything converted, so adding ん and
        // clearing the romaji freezes the whole composition; false still reports that the
        // character itself was not taken.
        m_settledKana = m_kana + kSyllabicN;
        m_romaji.clear();
        processRomajiInput();
        refreshCandidates();
    }
    return false;
}

bool RomajiInputEngine::backspace()
{
    // Romaji go first, one letter at a time; only when none are left does a settled kana code unit
    // go.
    if (!m_romaji.isEmpty())
        m_romaji.chop(1);
    else if (!m_settledKana.isEmpty())
        m_settledKana.chop(1);
    else
        return false;
    processRomajiInput();
    refreshCandidates();
    return true;
}

QString RomajiInputEngine::preedit() const
{
    return inMode(m_kana) + m_pendingRomaji;
}

QStringList RomajiInputEngine::candidates() const
{
    QStringList texts;
    texts.reserve(m_candidates.size());
    for (const Candidate &c : m_candidates)
        texts.append(c.text);
    return texts;
}

QString RomajiInputEngine::selectCandidate(int index)
{
    if (index < 0 || index >= m_candidates.size())
        return QString();
    const Candidate chosen = m_candidates.at(index);
    // consumed counts kana at the front of m_kana: kana かんじ with pending 'k' and consumed 2 leave
    // じ settled and 'k' still to be typed on.
    const QString remainingKana = m_kana.mid(chosen.consumed);
    const QString pending = m_pendingRomaji;
    reset();
    m_settledKana = remainingKana;
    m_romaji = pending;
    // With nothing left the engine stays reset and empty.
    if (!m_settledKana.isEmpty() || !m_romaji.isEmpty()) {
        processRomajiInput();
        refreshCandidates();
    }
    return chosen.text;
}

QString RomajiInputEngine::commitDefault()
{
    // A trailing 'n' commits as ん ('kan' gives かん); any other pending romaji are committed as the
    // typed letters.
    const QString text = m_pendingRomaji == QLatin1String("n") ? inMode(m_kana + kSyllabicN) : preedit();
    reset();
    return text;
}

QString RomajiInputEngine::idleHint() const
{
    return m_kanaMode == Katakana ? QStringLiteral("カ") : QStringLiteral("あ");
}

void RomajiInputEngine::toggleKanaMode()
{
    m_kanaMode = m_kanaMode == Katakana ? Hiragana : Katakana;
    // The converter takes the mode as an argument, so the list is rebuilt.
    refreshCandidates();
}

QString RomajiInputEngine::toKatakana(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Hiragana ぁ..ゖ and ゝ..ゟ lie 0x60 below their katakana; anything else, such as ー or Latin
        // letters, is kept.
        if ((u >= 0x3041 && u <= 0x3096) || (u >= 0x309D && u <= 0x309F))
            c = QChar(char16_t(u + 0x60));
    }
    return out;
}

QString RomajiInputEngine::inMode(const QString &kana) const
{
    return m_kanaMode == Katakana ? toKatakana(kana) : kana;
}

void RomajiInputEngine::processRomajiInput()
{
    // Starts from the settled kana each time, so the result depends only on m_settledKana and
    // m_romaji.
    m_kana = m_settledKana;
    m_pendingRomaji.clear();
    const QStringView buffer(m_romaji);
    qsizetype i = 0;
    while (i < buffer.size()) {
        const QChar c = buffer[i];
        const QStringView rest = buffer.mid(i);
        const bool hasNext = i + 1 < buffer.size();
        // 'nn' gives ん for both letters; n before a vowel or y takes the table key, as in 'nya';
        // otherwise ん takes just the n, as in 'kanji'.
        if (c == QLatin1Char('n') && hasNext) {
            const QChar d = buffer[i + 1];
            if (d == QLatin1Char('n')) {
                m_kana += kSyllabicN;
                i += 2;
                continue;
            }
            const RomajiTable::Entry *entry = (isVowel(d) || d == QLatin1Char('y')) ? longestKey(rest) : nullptr;
            if (entry) {
                m_kana += entry->kana;
                i += entry->romaji.size();
            } else {
                m_kana += kSyllabicN; // also ny not yet followed by its vowel
                i += 1;
            }
            continue;
        }
        // A doubled consonant, and t before ch, is a small っ before the syllable.
        if (isLatinLetter(c) && !isVowel(c) && c != QLatin1Char('n') && hasNext
            && (buffer[i + 1] == c || (c == QLatin1Char('t') && buffer[i + 1] == QLatin1Char('c')))) {
            m_kana += kSmallTsu;
            i += 1;
            continue;
        }
        if (const RomajiTable::Entry *entry = longestKey(rest)) {
            m_kana += entry->kana;
            i += entry->romaji.size();
            continue;
        }
        // Only the whole remainder can be pending, so pending romaji are always a tail of the
        // buffer and conversion stops here.
        if (beginsSomeKey(rest)) {
            m_pendingRomaji = rest.toString();
            return;
        }
        // No key starts here or could, so the letter is kept as typed: 'qa' gives 'qあ'.
        m_kana += c;
        i += 1;
    }
}

void RomajiInputEngine::refreshCandidates()
{
    m_candidates.clear();
    // Pending romaji alone give no candidates; the converter gets both kana forms and the mode.
    if (!m_kana.isEmpty())
        m_candidates = m_converter.candidates(m_kana, toKatakana(m_kana), m_kanaMode == Katakana, kMaxCandidates);
}

} // namespace glyphon
