// InputEngine — the interface of the composition engines (Pinyin, Romaji, Hangul). The keyboard
// panel owns at most one engine, drives it from the soft keys, physical keys and the candidate
// bar, and commits what it returns. All calls come from the user-interface thread.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace glyphon {

class InputEngine
{
public:
    virtual ~InputEngine() {}

    // Called once, right after construction; false leaves an English message in *error when given.
    virtual bool load(const QString &path, QString *error) = 0;
    // Drops preedit and candidates; the dictionary and lasting modes survive.
    virtual void reset() = 0;
    // Offers one key; false when the engine did not take it into its composition.
    virtual bool append(const QString &text) = 0;
    // Removes the last unit of the composition; false when there was nothing to remove.
    virtual bool backspace() = 0;
    virtual QString preedit() const = 0;
    // The full ordered candidate list; the first entry is the default.
    virtual QStringList candidates() const = 0;
    // Returns the text to commit for candidates()[index] and consumes what it covered.
    virtual QString selectCandidate(int index) = 0;
    // Returns the default text to commit and consumes it; empty or a shorter preedit every call.
    virtual QString commitDefault() = 0;
    // Shown by the candidate bar while nothing is composed.
    virtual QString idleHint() const { return QStringLiteral("拼音"); }
};

// Creates the engine a layout names ("pinyin", "romaji", "hangul", compared exactly), or null for
// any other name ("direct"). The caller owns the engine and calls load() next.
std::unique_ptr<InputEngine> createInputEngine(const QString &engineName);

} // namespace glyphon
