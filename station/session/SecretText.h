// A secret on its way to a library call, as UTF-8. Its bytes exist once: copies of the value (those a
// queued request makes included) share them rather than duplicate them, the worker overwrites them
// right after the call that needed them, and the last copy to go overwrites them at the latest (a
// request dropped at shutdown), so no freed heap block keeps a password.
#ifndef SORVANE_SECRETTEXT_H
#define SORVANE_SECRETTEXT_H

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <memory>

namespace sorvane {

class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(const QString &text);

    // The bytes, NUL-terminated; an empty text once wiped.
    const char *constData() const;
    size_t size() const;
    bool isEmpty() const { return size() == 0; }

    // Overwrites the shared bytes for every copy; the value reads as empty afterwards.
    void wipe() const;

private:
    struct Bytes;
    std::shared_ptr<Bytes> bytes;
};

// Wipes a secret when the scope that used it ends, on every path out of it.
class SecretUse
{
public:
    explicit SecretUse(const SecretText &secret) : secret(secret) {}
    ~SecretUse() { secret.wipe(); }
    SecretUse(const SecretUse &) = delete;
    SecretUse &operator=(const SecretUse &) = delete;

private:
    const SecretText &secret;
};

} // namespace sorvane

Q_DECLARE_METATYPE(sorvane::SecretText)

#endif // SORVANE_SECRETTEXT_H
