/*
 * Loads the installation settings through the install-settings library, creating the file when it
 * is missing. An example password is drawn when the file is missing or unreadable, and also when
 * the stored one breaks the setup rule. It then reads the demo and TLS switches and keeps the
 * default source's non-blank values. removeKey works outside load: it rewrites the file line by
 * line without one key and wipes its buffers afterwards.
 */
#include "StationSettings.h"

#include "SecretWipe.h"
#include "SetupPasswordRule.h"

#include <install_settings.h>
#include <owned_file.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <string>

namespace sorvane {

namespace {

constexpr char kHeader[] = "# Installation settings of the halvo station; keep this file owner-only.\n";

// The library takes byte paths, so the path is encoded in the file system's local encoding.
std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

StationSettings StationSettings::load(const QString &directory)
{
    StationSettings settings;
    settings.dir = directory;
    const std::string path = nativePath(settings.filePath());
    InstallSettings values;
    int rc = install_settings_read(path, &values);
    // The drawn example serves this run even when creation fails; a run left NotCreated keeps demo
    // off and TLS on, the members' defaults.
    if (rc == kInstallMissing) {
        settings.example = SetupPasswordRule::drawExample();
        const QByteArray drawn = settings.example.toUtf8();
        InstallSettings fresh;
        fresh.set(kKeySetupExamplePassword, drawn.constData(), static_cast<size_t>(drawn.size()));
        fresh.set(kKeyDemoCredentials, "off");
        const int made = install_settings_create(path, fresh, kHeader);
        if (made != kInstallExists) {
            settings.state = made == kInstallOk ? Created : NotCreated;
            return settings;
        }
        // Another program created it meanwhile: what it wrote holds.
        rc = install_settings_read(path, &values);
    }
    // This covers both a first read that failed and the re-read after another program created the
    // file.
    if (rc != kInstallOk) {
        settings.state = Unreadable;
        settings.demo = false; // what the installation wants cannot be told: offer nothing
        settings.example = SetupPasswordRule::drawExample();
        return settings;
    }
    settings.example = QString::fromStdString(values.get(kKeySetupExamplePassword));
    // An example shorter than 8 code units or missing a class is replaced only in memory; the file
    // keeps what it holds.
    if (settings.example.size() < SetupPasswordRule::kMinLength || !SetupPasswordRule::hasAllClasses(settings.example))
        settings.example = SetupPasswordRule::drawExample();
    const std::string *demo = values.find(kKeyDemoCredentials);
    // The match ignores case, so "ON" counts; an empty value or any other word leaves demo
    // credentials off.
    settings.demo
        = demo != nullptr && QString::fromStdString(*demo).compare(QLatin1String("on"), Qt::CaseInsensitive) == 0;
    const std::string *tls = values.find(kKeyLdapUseTls);
    // TLS stays on unless the value is "off" in any case, so a missing key or a misspelt value
    // keeps it required.
    settings.sourceTls
        = tls == nullptr || QString::fromStdString(*tls).compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
    for (const char *key : {kKeyDefaultSourceName, kKeyDefaultSourceUri, kKeyDefaultSourceBaseDn,
                            kKeyDefaultSourceBindTemplate, kKeyDefaultSourceAdminDn, kKeyDefaultSourceAdminPassword}) {
        // Blank values are left out, so defaultSourceValue returns an empty string for a blank key
        // and a missing key alike.
        if (const std::string *value = values.find(key); value != nullptr && !value->empty())
            settings.sourceValues.insert(QLatin1String(key), QString::fromStdString(*value));
    }
    return settings;
}

bool StationSettings::removeKey(const QString &filePath, const char *key)
{
    QFile file(filePath);
    // When the file cannot be opened, false is returned and nothing is written.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    QByteArray kept;
    kept.reserve(text.size()); // one buffer, so that no stray copy of a value is left behind
    bool found = false;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        // A last line without a newline ends at the text's end and is kept or dropped like any
        // other line.
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line(text.constData() + at, end - at);
        const qsizetype eq = line.indexOf('=');
        // Comment lines and lines without '=' are always kept; the key is compared after trimming,
        // so " key = v" matches, and every matching line is dropped.
        const bool comment = line.trimmed().startsWith('#');
        if (!comment && eq >= 0 && line.first(eq).trimmed() == QByteArrayView(key))
            found = true;
        else
            kept.append(line);
        at = end;
    }
    bool ok = true;
    // Nothing is written when no line matched, so ok stays true and the file is left as it was.
    if (found)
        ok = halvo_file::write_whole_private(QFile::encodeName(filePath).constData(), kept.constData(),
                                             size_t(kept.size()), halvo_file::Place::Replace)
             == halvo_file::kWritten;
    // Both buffers are wiped whether or not the write succeeded.
    wipeSecret(text);
    wipeSecret(kept);
    return ok;
}

StationSettings StationSettings::forProgram()
{
    return load(QCoreApplication::applicationDirPath());
}

QString StationSettings::filePath() const
{
    return QDir(dir).filePath(QLatin1String(kFileName));
}

QString StationSettings::demoCredentialsPath() const
{
    return QDir(dir).filePath(QLatin1String(kDemoCredentialsFile));
}

} // namespace sorvane
