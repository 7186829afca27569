// HangulInputEngine — the jamo automaton. Owns the syllable under construction, the closed text
// and the dictionary; never commits on its own and never fails after construction.
#include "HangulInputEngine.h"

#include "KoreanDictionary.h"

namespace glyphon {

namespace {

// Maps Latin keys to compatibility jamo by their two-set keyboard position; vowel decides whether
// append hands the jamo to appendVowel or appendConsonant.
struct HangulTable
{
    struct Mapping
    {
        QChar key;
        QChar jamo;
        bool vowel;
    };

    // Twenty-six lower-case rows plus seven shifted rows for the doubled consonants and ㅒ/ㅖ.
    static const Mapping mappings[33];

    // The row of key itself, else of its lower-case form: shift gives the doubled consonants and
    // the ㅒ/ㅖ vowels where the layout has them and the plain jamo everywhere else.
    static const Mapping *getKeyMapping(QChar key)
    {
        // 'Q' has its own row and gives ㅃ; 'A' has none and falls back to 'a', giving ㅁ.
        if (const Mapping *row = find(key))
            return row;
        return find(key.toLower());
    }

private:
    static const Mapping *find(QChar key)
    {
        for (const Mapping &row : mappings) {
            if (row.key == key)
                return &row;
        }
        return nullptr;
    }
};

const HangulTable::Mapping HangulTable::mappings[33] = {
    {u'q', u'ㅂ', false}, {u'w', u'ㅈ', false}, {u'e', u'ㄷ', false}, {u'r', u'ㄱ', false}, {u't', u'ㅅ', false},
    {u'y', u'ㅛ', true},  {u'u', u'ㅕ', true},  {u'i', u'ㅑ', true},  {u'o', u'ㅐ', true},  {u'p', u'ㅔ', true},
    {u'a', u'ㅁ', false}, {u's', u'ㄴ', false}, {u'd', u'ㅇ', false}, {u'f', u'ㄹ', false}, {u'g', u'ㅎ', false},
    {u'h', u'ㅗ', true},  {u'j', u'ㅓ', true},  {u'k', u'ㅏ', true},  {u'l', u'ㅣ', true},  {u'z', u'ㅋ', false},
    {u'x', u'ㅌ', false}, {u'c', u'ㅊ', false}, {u'v', u'ㅍ', false}, {u'b', u'ㅠ', true},  {u'n', u'ㅜ', true},
    {u'm', u'ㅡ', true},  {u'Q', u'ㅃ', false}, {u'W', u'ㅉ', false}, {u'E', u'ㄸ', false}, {u'R', u'ㄲ', false},
    {u'T', u'ㅆ', false}, {u'O', u'ㅒ', true},  {u'P', u'ㅖ', true},
};

// Position of jamo in a syllable table, or -1 when absent; these positions are the indices
// composeSyllable expects.
template<size_t N>
int indexIn(const QChar (&table)[N], QChar jamo)
{
    for (size_t i = 0; i < N; ++i) {
        if (table[i] == jamo)
            return int(i);
    }
    return -1;
}

// The two parts of jamo, when it is the compound of one of the rows.
template<typename Triple, size_t N>
bool splitCompound(const Triple (&table)[N], QChar jamo, QChar &first, QChar &second)
{
    // Linear scan; first and second are left untouched when no row matches.
    for (const Triple &row : table) {
        if (row.compound == jamo) {
            first = row.first;
            second = row.second;
            return true;
        }
    }
    return false;
}

template<typename Triple, size_t N>
bool joinCompound(const Triple (&table)[N], QChar first, QChar second, QChar &result)
{
    // Order matters: ㅗ then ㅏ joins to ㅘ, but ㅏ then ㅗ joins to nothing.
    for (const Triple &row : table) {
        if (row.first == first && row.second == second) {
            result = row.compound;
            return true;
        }
    }
    return false;
}

} // namespace

// Initials in the order the Unicode syllable formula numbers them; the same holds for the medial
// and final tables.
const QChar HangulInputEngine::s_initialTable[19] = {
    u'ㄱ', u'ㄲ', u'ㄴ', u'ㄷ', u'ㄸ', u'ㄹ', u'ㅁ', u'ㅂ', u'ㅃ', u'ㅅ',
    u'ㅆ', u'ㅇ', u'ㅈ', u'ㅉ', u'ㅊ', u'ㅋ', u'ㅌ', u'ㅍ', u'ㅎ',
};

const QChar HangulInputEngine::s_medialTable[21] = {
    u'ㅏ', u'ㅐ', u'ㅑ', u'ㅒ', u'ㅓ', u'ㅔ', u'ㅕ', u'ㅖ', u'ㅗ', u'ㅘ', u'ㅙ',
    u'ㅚ', u'ㅛ', u'ㅜ', u'ㅝ', u'ㅞ', u'ㅟ', u'ㅠ', u'ㅡ', u'ㅢ', u'ㅣ',
};

// Index 0 stands for "no final"; ㄸ, ㅃ and ㅉ never close a syllable.
const QChar HangulInputEngine::s_finalTable[28] = {
    QChar(), u'ㄱ', u'ㄲ', u'ㄳ', u'ㄴ', u'ㄵ', u'ㄶ', u'ㄷ', u'ㄹ', u'ㄺ', u'ㄻ', u'ㄼ', u'ㄽ', u'ㄾ',
    u'ㄿ',   u'ㅀ', u'ㅁ', u'ㅂ', u'ㅄ', u'ㅅ', u'ㅆ', u'ㅇ', u'ㅈ', u'ㅊ', u'ㅋ', u'ㅌ', u'ㅍ', u'ㅎ',
};

// Compound vowels, used both to join two vowel keys and to split one back on backspace.
const HangulInputEngine::JamoTriple HangulInputEngine::s_compoundVowels[7] = {
    {u'ㅗ', u'ㅏ', u'ㅘ'}, {u'ㅗ', u'ㅐ', u'ㅙ'}, {u'ㅗ', u'ㅣ', u'ㅚ'}, {u'ㅜ', u'ㅓ', u'ㅝ'},
    {u'ㅜ', u'ㅔ', u'ㅞ'}, {u'ㅜ', u'ㅣ', u'ㅟ'}, {u'ㅡ', u'ㅣ', u'ㅢ'},
};

// Compound finals; splitting one lets its second half move on to the next syllable.
const HangulInputEngine::JamoTriple HangulInputEngine::s_compoundFinals[11] = {
    {u'ㄱ', u'ㅅ', u'ㄳ'}, {u'ㄴ', u'ㅈ', u'ㄵ'}, {u'ㄴ', u'ㅎ', u'ㄶ'}, {u'ㄹ', u'ㄱ', u'ㄺ'},
    {u'ㄹ', u'ㅁ', u'ㄻ'}, {u'ㄹ', u'ㅂ', u'ㄼ'}, {u'ㄹ', u'ㅅ', u'ㄽ'}, {u'ㄹ', u'ㅌ', u'ㄾ'},
    {u'ㄹ', u'ㅍ', u'ㄿ'}, {u'ㄹ', u'ㅎ', u'ㅀ'}, {u'ㅂ', u'ㅅ', u'ㅄ'},
};

HangulInputEngine::HangulInputEngine() = default;

HangulInputEngine::~HangulInputEngine() = default;

bool HangulInputEngine::load(const QString &path, QString *error)
{
    Q_UNUSED(error);
    if (path.isEmpty())
        return true;
    // The old dictionary is replaced before the new one loads, so a failed load leaves no
    // dictionary at all.
    dictionary = std::make_unique<KoreanDictionary>();
    if (!dictionary->load(path))
        dictionary.reset();
    return true;
}

void HangulInputEngine::reset()
{
    // Only the composition is dropped; the dictionary stays.
    state = 0;
    initialJamo = medialJamo = finalJamo = QChar();
    composedText.clear();
    candidateList.clear();
}

bool HangulInputEngine::append(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Only the first character of text is looked at; an unmapped key is refused and leaves the
    // candidates unchanged.
    const HangulTable::Mapping *mapping = HangulTable::getKeyMapping(text.at(0));
    if (!mapping)
        return false;
    if (mapping->vowel)
        appendVowel(mapping->jamo);
    else
        appendConsonant(mapping->jamo);
    // Candidates are looked up again on every accepted key, from the whole new preedit.
    refreshCandidates();
    return true;
}

void HangulInputEngine::appendConsonant(QChar jamo)
{
    QChar compound;
    switch (state) {
    case 0:
        initialJamo = jamo;
        state = 1;
        return;
    case 2:
        // ㄸ, ㅃ and ㅉ cannot be finals, so they fall through and start a new syllable instead.
        if (canBeFinal(jamo)) {
            finalJamo = jamo;
            state = 3;
            return;
        }
        break;
    case 3:
        // 달 followed by ㄱ joins ㄹ and ㄱ into ㄺ, giving 닭.
        if (tryCompoundFinal(finalJamo, jamo, compound)) {
            finalJamo = compound;
            return;
        }
        break;
    default: break;
    }
    // Every other case, including a second consonant after a bare initial, closes what is built (a
    // bare initial closes as its own jamo) and starts a new syllable with this consonant.
    commitCurrent();
    initialJamo = jamo;
    state = 1;
}

void HangulInputEngine::appendVowel(QChar jamo)
{
    QChar compound;
    switch (state) {
    case 0:
        // A vowel with no initial stands alone, but it joins a standalone vowel just before it: ㅗ
        // then ㅏ becomes ㅘ.
        if (!composedText.isEmpty() && tryCompoundVowel(composedText.back(), jamo, compound))
            composedText.back() = compound;
        else
            composedText.append(jamo);
        return;
    case 1:
        medialJamo = jamo;
        state = 2;
        return;
    case 2:
        if (tryCompoundVowel(medialJamo, jamo, compound)) {
            medialJamo = compound;
        } else {
            // A vowel that cannot join closes the syllable and stands alone; commitCurrent has
            // already returned the state to 0.
            commitCurrent();
            composedText.append(jamo);
        }
        return;
    default: {
        // The final consonant (or the second half of a compound final) starts the next syllable.
        QChar kept;
        QChar moved;
        // 닭 followed by ㅏ splits ㄺ into ㄹ and ㄱ, closing 달 and starting 가; 간 followed by ㅏ moves
        // the whole ㄴ, giving 가 and 나.
        if (!splitCompound(s_compoundFinals, finalJamo, kept, moved)) {
            moved = finalJamo;
            kept = QChar();
        }
        // A null kept final is at index 0 of the final table, so the syllable closes without a
        // final even though the state is still 3.
        finalJamo = kept;
        commitCurrent();
        initialJamo = moved;
        medialJamo = jamo;
        state = 2;
        return;
    }
    }
}

bool HangulInputEngine::backspace()
{
    QChar first;
    QChar second;
    switch (state) {
    case 3:
        // Backspace undoes one jamo at a time: 닭 becomes 달, then 다, then ㄷ, then nothing.
        if (splitCompound(s_compoundFinals, finalJamo, first, second)) {
            finalJamo = first;
        } else {
            finalJamo = QChar();
            state = 2;
        }
        break;
    case 2:
        if (splitCompound(s_compoundVowels, medialJamo, first, second)) {
            medialJamo = first;
        } else {
            medialJamo = QChar();
            state = 1;
        }
        break;
    case 1:
        initialJamo = QChar();
        state = 0;
        break;
    default:
        // False only when nothing at all is composed.
        if (composedText.isEmpty())
            return false;
        if (splitCompound(s_compoundVowels, composedText.back(), first, second))
            composedText.back() = first;
        else
            composedText.chop(1);
        break;
    }
    refreshCandidates();
    return true;
}

QString HangulInputEngine::preedit() const
{
    const QChar current = currentSyllable();
    // The syllable under construction is always last, after the closed text.
    return current.isNull() ? composedText : composedText + current;
}

QStringList HangulInputEngine::candidates() const
{
    return candidateList;
}

QString HangulInputEngine::selectCandidate(int index)
{
    // An index outside the list commits the preedit instead, so a stale tap still consumes the
    // composition.
    if (index < 0 || index >= candidateList.size())
        return commitDefault();
    const QString text = candidateList.at(index);
    reset();
    return text;
}

QString HangulInputEngine::commitDefault()
{
    const QString text = preedit();
    reset();
    return text;
}

QString HangulInputEngine::idleHint() const
{
    return QStringLiteral("한");
}

int HangulInputEngine::initialIndex(QChar jamo) const
{
    return indexIn(s_initialTable, jamo);
}

int HangulInputEngine::medialIndex(QChar jamo) const
{
    return indexIn(s_medialTable, jamo);
}

int HangulInputEngine::finalIndex(QChar jamo) const
{
    return indexIn(s_finalTable, jamo);
}

QChar HangulInputEngine::composeSyllable(int initial, int medial, int final) const
{
    // Unicode composition: 한 is ㅎ 18, ㅏ 0, ㄴ 4, giving 0xAC00 + (18 × 21 + 0) × 28 + 4 = 0xD55C.
    return QChar(char16_t(0xAC00 + (initial * 21 + medial) * 28 + final));
}

bool HangulInputEngine::tryCompoundVowel(QChar first, QChar second, QChar &result) const
{
    return joinCompound(s_compoundVowels, first, second, result);
}

bool HangulInputEngine::tryCompoundFinal(QChar final, QChar consonant, QChar &result) const
{
    return joinCompound(s_compoundFinals, final, consonant, result);
}

bool HangulInputEngine::canBeFinal(QChar jamo) const
{
    // Index 0 is the null "no final" entry and -1 means absent, so only real finals pass.
    return finalIndex(jamo) > 0;
}

QChar HangulInputEngine::currentSyllable() const
{
    if (state == 0)
        return QChar();
    // A bare initial shows as its own jamo, since a precomposed syllable needs a vowel.
    if (state == 1)
        return initialJamo;
    const int initial = initialIndex(initialJamo);
    const int medial = medialIndex(medialJamo);
    const int final = state == 3 ? finalIndex(finalJamo) : 0;
    // A jamo missing from its table gives no syllable rather than an out-of-range code.
    if (initial < 0 || medial < 0 || final < 0)
        return QChar();
    return composeSyllable(initial, medial, final);
}

void HangulInputEngine::commitCurrent()
{
    const QChar current = currentSyllable();
    // A null syllable adds nothing, but the state is cleared either way.
    if (!current.isNull())
        composedText.append(current);
    state = 0;
    initialJamo = medialJamo = finalJamo = QChar();
}

void HangulInputEngine::refreshCandidates()
{
    candidateList.clear();
    // Without a dictionary the list stays empty, and so does the candidate bar.
    if (!dictionary)
        return;
    const QString text = preedit();
    if (!text.isEmpty())
        candidateList = dictionary->lookup(text);
}

} // namespace glyphon
