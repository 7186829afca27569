#include "SecretText.h"

#include <openssl/crypto.h>

namespace sorvane {

// The one buffer. Once wiped it keeps its (zeroed) storage until the last copy goes, so a pointer
// that a library call was given never dangles while the request runs.
struct SecretText::Bytes
{
    explicit Bytes(const QString &text) : data(text.toUtf8()) {}
    ~Bytes() { wipe(); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;

    void wipe()
    {
        // The array is never shared, so data() writes into the bytes themselves.
        if (!wiped && !data.isEmpty())
            OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
        wiped = true;
    }

    QByteArray data;
    bool wiped = false;
};

SecretText::SecretText(const QString &text) : bytes(std::make_shared<Bytes>(text)) {}

const char *SecretText::constData() const
{
    // Zeroed bytes read as an empty text.
    return bytes ? bytes->data.constData() : "";
}

size_t SecretText::size() const
{
    return bytes && !bytes->wiped ? static_cast<size_t>(bytes->data.size()) : 0;
}

void SecretText::wipe() const
{
    if (bytes)
        bytes->wipe();
}

} // namespace sorvane
