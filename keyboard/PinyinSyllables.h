// PinyinSyllables — whether typed letters can be read as toneless Pinyin syllables. The engine
// asks it before it offers a prefix's words, so that a choice never strands letters that no
// syllable can begin.
#pragma once

#include <QList>
#include <QStringView>

namespace glyphon {

// True when text (letters and apostrophes, apostrophes being syllable boundaries) splits into
// whole syllables, the last of which may be still unfinished (a beginning of a syllable, such
// as "zh" or "g"); true for an empty text. The bare nasals "m", "n" and "ng" do not count as
// syllables: read as such they would turn any stray consonants into words.
bool readsAsPinyin(QStringView text);
// The same for every tail of text at once: entry i (0 to text.size()) tells whether text.mid(i)
// reads as Pinyin.
QList<bool> pinyinTails(QStringView text);

} // namespace glyphon
