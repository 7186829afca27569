// RomajiInputEngine — the Japanese composition engine: Latin letters become hiragana (or katakana)
// as they are typed, and the kana are offered as kanji-kana candidates through the converter.
// A candidate may cover only the start of the kana; the rest stays in composition.
#pragma once

#include "InputEngine.h"
#include "JapaneseConverter.h"
#include "JapaneseDictionary.h"

#include <QList>
#include <QString>

namespace glyphon {

// The romaji-to-kana table: Hepburn and Kunrei spellings side by side, small kana with an x or l
// prefix, and "xn" for ん. Built once on first use.
class RomajiTable
{
public:
    struct Entry
    {
        QString romaji;
        QString kana;
    };
    static const QList<Entry> &table();
};

class RomajiInputEngine : public InputEngine
{
public:
    using Candidate = JapaneseConverter::Candidate;

    RomajiInputEngine();

    bool load(const QString &path, QString *error) override;
    void reset() override;
    bool append(const QString &text) override;
    bool backspace() override;
    QString preedit() const override;
    QStringList candidates() const override;
    QString selectCandidate(int index) override;
    QString commitDefault() override;
    QString idleHint() const override;

    // Switches between hiragana and katakana; the mode outlives reset() and load().
    void toggleKanaMode();

    // ぁ..ゖ and ゝゞゟ become their katakana; every other code unit stays.
    static QString toKatakana(const QString &text);

private:
    enum KanaMode { Hiragana = 0, Katakana = 1 };

    void processRomajiInput();
    void refreshCandidates();
    QString inMode(const QString &kana) const;

    JapaneseDictionary m_dictionary;
    JapaneseConverter m_converter;
    QString m_settledKana;
    QString m_romaji;
    QString m_kana;
    QString m_pendingRomaji;
    int m_kanaMode = Hiragana;
    QList<Candidate> m_candidates;
};

} // namespace glyphon
