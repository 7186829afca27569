#include "DemoCredentials.h"

#include "SecretWipe.h"
#include "UserDataProtection.h"

#include <bounded_file.h>

#include <QFile>
#include <QSettings>

#include <string>
#include <utility>

namespace sorvane {

namespace {

const QString kUserKey = QStringLiteral("admin/user");
const QString kProtectedKey = QStringLiteral("admin/passwordProtected");
const QString kClearKey = QStringLiteral("admin/password");
// The file holds one name and one protected password; anything larger is not one of ours.
constexpr uint64_t kMaxFileBytes = 64 * 1024;

// True when nothing is at filePath or a regular file within the limit is: QSettings opens by name
// and would wait on a FIFO for ever, so anything else is left unread.
bool readable(const QString &filePath)
{
    int fd = -1;
    uint64_t size = 0;
    const halvo_file::Status st
        = halvo_file::open_regular(QFile::encodeName(filePath).constData(), kMaxFileBytes, &fd, &size);
    if (st == halvo_file::kOk)
        halvo_file::close_fd(fd);
    return st == halvo_file::kOk || st == halvo_file::kMissing;
}

// The Base64 text of password's protected form; empty when protection fails.
QString protectToBase64(const QString &password, const UserDataProtection &protection)
{
    QByteArray utf8 = password.toUtf8();
    std::string plain(utf8.constData(), static_cast<size_t>(utf8.size()));
    wipeSecret(utf8);
    std::string sealed;
    const int rc = protection.protect(plain, &sealed);
    wipeSecret(plain);
    if (rc != UserDataProtection::Ok || sealed.empty())
        return QString();
    return QString::fromLatin1(QByteArray(sealed.data(), static_cast<qsizetype>(sealed.size())).toBase64());
}

QString restoreFromBase64(const QString &text, const UserDataProtection &protection)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    const QByteArray &sealed = *decoded;
    std::string plain;
    if (protection.restore(std::string(sealed.constData(), static_cast<size_t>(sealed.size())), &plain)
        != UserDataProtection::Ok)
        return QString();
    QString password = QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size()));
    wipeSecret(plain);
    return password;
}

} // namespace

DemoCredentials::DemoCredentials(DemoCredentials &&other) noexcept
    : name(std::move(other.name)), secret(std::move(other.secret))
{}

DemoCredentials &DemoCredentials::operator=(DemoCredentials &&other) noexcept
{
    if (this != &other) {
        wipe();
        name = std::move(other.name);
        secret = std::move(other.secret);
    }
    return *this;
}

void DemoCredentials::wipe()
{
    wipeSecret(secret);
}

DemoCredentials DemoCredentials::read(const QString &filePath, const UserDataProtection &protection)
{
    DemoCredentials out;
    if (!readable(filePath))
        return out;
    QSettings file(filePath, QSettings::IniFormat);
    out.name = file.value(kUserKey).toString();
    QString stored = file.value(kProtectedKey).toString();
    if (!stored.isEmpty()) {
        out.secret = restoreFromBase64(stored, protection);
        return out;
    }
    QString clear = file.value(kClearKey).toString();
    if (clear.isEmpty())
        return out;
    // An older file: the clear key goes once its protected form is safely written, and also when
    // it cannot be protected here, so the clear password does not outlive this read.
    out.secret = unsharedCopy(clear);
    const QString sealed = protectToBase64(out.secret, protection);
    wipeSecret(clear);
    if (!sealed.isEmpty()) {
        file.setValue(kProtectedKey, sealed);
        file.sync();
        if (file.status() != QSettings::NoError)
            return out;
    }
    file.remove(kClearKey);
    file.sync();
    return out;
}

bool DemoCredentials::write(const QString &filePath, const QString &user, const QString &password,
                            const UserDataProtection &protection)
{
    QSettings file(filePath, QSettings::IniFormat);
    file.setValue(kUserKey, user);
    const QString sealed = protectToBase64(password, protection);
    // No older value, protected or clear, may pair another password with this name.
    if (!sealed.isEmpty())
        file.setValue(kProtectedKey, sealed);
    else
        file.remove(kProtectedKey);
    file.remove(kClearKey);
    file.sync();
    return !sealed.isEmpty() && file.status() == QSettings::NoError;
}

bool DemoCredentials::discard(const QString &filePath)
{
    return !QFile::exists(filePath) || QFile::remove(filePath);
}

} // namespace sorvane
