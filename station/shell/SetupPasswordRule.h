// The station's own rule for the first administrator's password, checked before anything is sent:
// at least 8 UTF-16 code units and all four classes (upper case, lower case, digit, special), each
// code unit in exactly one class. The library's configured policy applies on top of it.
#ifndef SORVANE_SETUPPASSWORDRULE_H
#define SORVANE_SETUPPASSWORDRULE_H

#include <QString>

namespace sorvane {

class SetupPasswordRule
{
public:
    enum Verdict {
        Accepted,
        Empty,        // no user name or no password
        TooShort,     // fewer than kMinLength code units
        MissingClass, // one of the four classes is missing
        IsExample,    // the password is the example shown on the screen
        Mismatch,     // the confirmation differs
    };
    static constexpr int kMinLength = 8;

    // The checks in their order; name is taken as given (the caller trims it).
    static Verdict check(const QString &name, const QString &password, const QString &confirmation,
                         const QString &example);
    // The same checks without a name, for a password chosen by a signed-in user.
    static Verdict checkPassword(const QString &password, const QString &confirmation, const QString &example);
    static bool hasAllClasses(const QString &password);
    // The hint a refusal shows; Empty and IsExample name what their dialog asks for, so the caller
    // gives those texts. Empty for Accepted.
    static QString hint(Verdict verdict, const QString &example, const QString &emptyText, const QString &exampleText);
    // A random example of length printable ASCII characters (no blank) that meets the rule.
    static QString drawExample(int length = 10);
};

} // namespace sorvane

#endif // SORVANE_SETUPPASSWORDRULE_H
