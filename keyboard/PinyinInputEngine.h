// PinyinInputEngine — Pinyin composition: collects Latin letters and apostrophes, looks the input
// up whole and by ever shorter prefixes that leave readable syllables behind (or as initial
// letters when it holds only consonant initials), and offers up to 64 distinct candidates, each
// consuming only the letters it covers.
#pragma once

#include "InputEngine.h"
#include "PinyinDictionary.h"

#include <QList>

namespace glyphon {

class PinyinInputEngine : public InputEngine
{
public:
    ~PinyinInputEngine() override;
    bool load(const QString &path, QString *error) override;
    void reset() override;
    bool append(const QString &text) override;
    bool backspace() override;
    QString preedit() const override;
    QStringList candidates() const override;
    QString selectCandidate(int index) override;
    QString commitDefault() override;

    struct Candidate
    {
        QString text;
        int consumedLength = 0; // characters at the front of the buffer this candidate covers
    };

private:
    static QByteArray normalize(const QString &input);
    static bool isInitialAbbreviation(const QByteArray &letters);
    static QByteArray buildInitialKey(const QByteArray &letters);
    int preeditIndexForNormalizedLength(int n) const;
    int preeditIndexForInitialKeyLength(int k) const;
    void refreshCandidates();

    PinyinDictionary dictionary;
    QString buffer;
    QList<Candidate> candidateList;
};

} // namespace glyphon
