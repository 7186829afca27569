// HangulInputEngine — Korean composition on the two-set (Dubeolsik) key positions. Latin letters
// become compatibility jamo, which build precomposed syllables: compound vowels and finals combine,
// a final moves on to the next syllable when a vowel follows, and backspace undoes one jamo at a
// time. Closed syllables wait in the preedit until the panel commits; nothing is committed on its
// own. Candidates come from the pack's Korean dictionary, looked up by the whole preedit.
#pragma once

#include "InputEngine.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <memory>

namespace glyphon {

class KoreanDictionary;

class HangulInputEngine : public InputEngine
{
public:
    HangulInputEngine();
    ~HangulInputEngine() override;

    // Never fails: a dictionary that does not load is simply absent. An empty path keeps the
    // current dictionary.
    bool load(const QString &path, QString *error) override;
    void reset() override;
    bool append(const QString &text) override;
    bool backspace() override;
    QString preedit() const override;
    QStringList candidates() const override;
    QString selectCandidate(int index) override;
    QString commitDefault() override;
    QString idleHint() const override;

private:
    struct JamoTriple
    {
        QChar first;
        QChar second;
        QChar compound;
    };

    int initialIndex(QChar jamo) const;
    int medialIndex(QChar jamo) const;
    int finalIndex(QChar jamo) const;
    QChar composeSyllable(int initial, int medial, int final) const;
    bool tryCompoundVowel(QChar first, QChar second, QChar &result) const;
    bool tryCompoundFinal(QChar final, QChar consonant, QChar &result) const;
    bool canBeFinal(QChar jamo) const;
    QChar currentSyllable() const;
    void commitCurrent();
    void appendConsonant(QChar jamo);
    void appendVowel(QChar jamo);
    void refreshCandidates();

    static const QChar s_initialTable[19];
    static const QChar s_medialTable[21];
    static const QChar s_finalTable[28];
    static const JamoTriple s_compoundVowels[7];
    static const JamoTriple s_compoundFinals[11];

    // 0 nothing under construction, 1 initial, 2 initial and medial, 3 initial, medial and final.
    int state = 0;
    QChar initialJamo;
    QChar medialJamo;
    QChar finalJamo;
    QString composedText;
    QStringList candidateList;
    std::unique_ptr<KoreanDictionary> dictionary;
};

} // namespace glyphon
