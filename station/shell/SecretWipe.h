// Overwriting clear passwords once they are no longer needed. A Qt string or array shared with
// another owner (a line edit's text, say) is only released, since writing would change the other
// owner's value too; only a buffer held by this owner alone is overwritten.
#ifndef SORVANE_SECRETWIPE_H
#define SORVANE_SECRETWIPE_H

#include <QByteArray>
#include <QString>

#include <openssl/crypto.h>

#include <string>

namespace sorvane {

inline void wipeSecret(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

inline void wipeSecret(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

inline void wipeSecret(std::string &bytes)
{
    if (!bytes.empty())
        OPENSSL_cleanse(&bytes[0], bytes.size());
    bytes.clear();
}

// A deep copy that shares no buffer with text, so that the copy can be wiped on its own.
inline QString unsharedCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace sorvane

#endif // SORVANE_SECRETWIPE_H
