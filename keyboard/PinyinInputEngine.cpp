// PinyinInputEngine — the buffer rules and the candidate search. The buffer only ever holds
// 'a'..'z' and single apostrophes between letters; the apostrophe separates syllables for the
// user and moves where a candidate's consumed length ends, but never reaches a lookup.
#include "PinyinInputEngine.h"

#include "PinyinSyllables.h"

#include <QSet>

namespace glyphon {

namespace {

constexpr int kMaxBuffer = 48;
constexpr int kMaxCandidates = 64;
constexpr QChar kApostrophe = QLatin1Char('\'');

bool isLetter(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z');
}

} // namespace

PinyinInputEngine::~PinyinInputEngine() = default;

bool PinyinInputEngine::load(const QString &path, QString *error)
{
    reset();
    return dictionary.load(path, error);
}

void PinyinInputEngine::reset()
{
    buffer.clear();
    candidateList.clear();
}

bool PinyinInputEngine::append(const QString &text)
{
    if (text.size() != 1 || buffer.size() >= kMaxBuffer)
        return false;
    const QChar c = text.at(0).toLower();
    if (c == kApostrophe) {
        if (buffer.isEmpty() || buffer.endsWith(kApostrophe))
            return false;
    } else if (!isLetter(c)) {
        return false;
    }
    buffer.append(c);
    refreshCandidates();
    return true;
}

bool PinyinInputEngine::backspace()
{
    if (buffer.isEmpty())
        return false;
    buffer.chop(1);
    refreshCandidates();
    return true;
}

QString PinyinInputEngine::preedit() const
{
    return buffer;
}

QStringList PinyinInputEngine::candidates() const
{
    QStringList texts;
    texts.reserve(candidateList.size());
    for (const Candidate &c : candidateList)
        texts.append(c.text);
    return texts;
}

QString PinyinInputEngine::selectCandidate(int index)
{
    if (index < 0 || index >= candidateList.size())
        return QString();
    const Candidate chosen = candidateList.at(index);
    buffer.remove(0, qMin(chosen.consumedLength, int(buffer.size())));
    while (buffer.startsWith(kApostrophe))
        buffer.remove(0, 1);
    refreshCandidates();
    return chosen.text;
}

QString PinyinInputEngine::commitDefault()
{
    if (buffer.isEmpty())
        return QString();
    if (!candidateList.isEmpty())
        return selectCandidate(0);
    const QString typed = buffer;
    reset();
    return typed;
}

QByteArray PinyinInputEngine::normalize(const QString &input)
{
    QByteArray letters;
    letters.reserve(input.size());
    for (QChar c : input) {
        c = c.toLower();
        if (isLetter(c))
            letters.append(char(c.unicode()));
    }
    return letters;
}

bool PinyinInputEngine::isInitialAbbreviation(const QByteArray &letters)
{
    static const QByteArray initials("bcdfghjklmnpqrstwxyz");
    if (letters.size() < 2)
        return false;
    for (char c : letters) {
        if (!initials.contains(c))
            return false;
    }
    return true;
}

QByteArray PinyinInputEngine::buildInitialKey(const QByteArray &letters)
{
    QByteArray key;
    key.reserve(letters.size() * 2);
    for (char c : letters) {
        if (!key.isEmpty())
            key.append('.');
        key.append(c);
    }
    return key;
}

int PinyinInputEngine::preeditIndexForNormalizedLength(int n) const
{
    int seen = 0;
    for (int i = 0; i < buffer.size(); ++i) {
        if (buffer.at(i) != kApostrophe && ++seen == n)
            return i + 1;
    }
    return int(buffer.size());
}

int PinyinInputEngine::preeditIndexForInitialKeyLength(int k) const
{
    return preeditIndexForNormalizedLength((k + 1) / 2);
}

void PinyinInputEngine::refreshCandidates()
{
    candidateList.clear();
    const QByteArray letters = normalize(buffer);
    if (letters.isEmpty())
        return;

    QSet<QString> offered;
    // Adds what the dictionary holds under key, skipping texts a longer key already offered.
    const auto offer = [&](const QByteArray &key, int consumedLength) {
        const QStringList texts = dictionary.lookup(key, kMaxCandidates);
        for (const QString &text : texts) {
            if (candidateList.size() >= kMaxCandidates)
                return;
            if (offered.contains(text))
                continue;
            offered.insert(text);
            candidateList.append(Candidate{text, consumedLength});
        }
    };

    if (isInitialAbbreviation(letters)) {
        // 'zgr' is looked up as 'z.g.r', 'z.g' and 'z'; there is no full-Pinyin fallback.
        const QByteArray key = buildInitialKey(letters);
        for (int length = int(key.size()); length > 0 && candidateList.size() < kMaxCandidates; length -= 2)
            offer(key.left(length), preeditIndexForInitialKeyLength(length));
        return;
    }
    // A prefix counts only when what it leaves can still be typed on as syllables: "kejiang" of
    // "kejianguang" would strand "uang", and "luoti" of "luoting" would leave "ng" to be read as
    // initials. Input that no split reads (a typing slip) keeps every prefix, so it still converts.
    const QList<bool> readableRest = pinyinTails(buffer);
    for (bool onlyReadableRest : {true, false}) {
        for (int length = int(letters.size()); length > 0 && candidateList.size() < kMaxCandidates; --length) {
            const int consumed = preeditIndexForNormalizedLength(length);
            if (!onlyReadableRest || readableRest[consumed])
                offer(letters.left(length), consumed);
        }
        if (!candidateList.isEmpty())
            return;
    }
}

} // namespace glyphon
