/*
 * Classifies each UTF-16 unit of a password as upper, lower, digit or special and collects the
 * classes as bits. checkPassword runs its tests in a fixed order, so the first failing test
 * decides the verdict, and hint turns a verdict into the text to show. drawExample keeps drawing
 * random printable ASCII until the result passes the same class test, so any example it shows
 * meets the class rule.
 */
#include "SetupPasswordRule.h"

#include <QObject>
#include <QRandomGenerator>

namespace sorvane {

namespace {

enum CharClass { Upper = 1, Lower = 2, Digit = 4, Special = 8 };

int classOf(char16_t u)
{
    // ASCII goes by ranges alone, so every symbol, the space and control characters all count as
    // special.
    if (u < 0x80) {
        if (u >= 'A' && u <= 'Z')
            return Upper;
        if (u >= 'a' && u <= 'z')
            return Lower;
        if (u >= '0' && u <= '9')
            return Digit;
        return Special;
    }
    // Each half of a surrogate pair has its own category (Cs) and so counts as special.
    switch (QChar::category(char32_t(u))) {
    case QChar::Letter_Uppercase: return Upper;
    case QChar::Letter_Lowercase: return Lower;
    case QChar::Number_DecimalDigit: return Digit;
    default: return Special;
    }
}

} // namespace

bool SetupPasswordRule::hasAllClasses(const QString &password)
{
    int seen = 0;
    for (QChar c : password)
        seen |= classOf(c.unicode());
    // "Abcdef1!" collects 1|2|4|8 = 15 and passes; "abcdef1!" reaches only 14.
    return seen == (Upper | Lower | Digit | Special);
}

SetupPasswordRule::Verdict SetupPasswordRule::check(const QString &name, const QString &password,
                                                    const QString &confirmation, const QString &example)
{
    if (name.isEmpty())
        return Empty;
    return checkPassword(password, confirmation, example);
}

SetupPasswordRule::Verdict SetupPasswordRule::checkPassword(const QString &password, const QString &confirmation,
                                                            const QString &example)
{
    if (password.isEmpty())
        return Empty;
    // kMinLength is compared with a count of UTF-16 units, so a character outside the basic plane
    // counts twice.
    if (password.size() < kMinLength)
        return TooShort;
    // The example is printed on the screen: it must never become a real password.
    if (!hasAllClasses(password))
        return MissingClass;
    if (password == example)
        return IsExample;
    // The confirmation is compared last, so a mismatch is reported only for a password that passes
    // every other test.
    if (confirmation != password)
        return Mismatch;
    return Accepted;
}

QString SetupPasswordRule::drawExample(int length)
{
    QRandomGenerator *random = QRandomGenerator::system();
    // The null placeholders are all overwritten before the loop tests the result.
    QString example(qMax(length, 4), QChar()); // fewer could never hold the four classes
    do {
        for (QChar &c : example)
            c = QChar(char16_t(random->bounded(0x21, 0x7F)));
    } while (!hasAllClasses(example));
    return example;
}

QString SetupPasswordRule::hint(Verdict verdict, const QString &example, const QString &emptyText,
                                const QString &exampleText)
{
    switch (verdict) {
    case Empty: return emptyText;
    case TooShort: return QObject::tr("密码至少 8 位");
    case MissingClass: return QObject::tr("密码需含大小写字母、数字和特殊字符（如 ") + example + QObject::tr("）");
    case IsExample: return exampleText;
    case Mismatch: return QObject::tr("两次输入的密码不一致");
    // Accepted has no hint and falls through to the empty string.
    case Accepted: break;
    }
    return QString();
}

} // namespace sorvane
