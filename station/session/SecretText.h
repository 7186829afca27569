// A secret handed to a library call as UTF-8: the one copy of its bytes is overwritten when the
// value goes, so no freed heap block keeps a password.
#ifndef SORVANE_SECRETTEXT_H
#define SORVANE_SECRETTEXT_H

#include <QByteArray>
#include <QString>

#include <openssl/crypto.h>

namespace sorvane {

class SecretText
{
public:
    explicit SecretText(const QString &text) : bytes(text.toUtf8()) {}
    ~SecretText()
    {
        // The array is never shared, so data() writes into the bytes themselves.
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;

    const char *constData() const { return bytes.constData(); }
    bool isEmpty() const { return bytes.isEmpty(); }
    size_t size() const { return static_cast<size_t>(bytes.size()); }

private:
    QByteArray bytes;
};

} // namespace sorvane

#endif // SORVANE_SECRETTEXT_H
