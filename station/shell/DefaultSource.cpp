/*
 * Checks the station settings for the default LDAP source and, when every key is set, writes it
 * into the authentication database through the orvik_auth library, logging each decision and
 * returning one outcome. ensureDefaultSource first sorts the six keys into four cases: none set,
 * some missing, only the password missing, or all set. Only the last builds an
 * orvik_auth_ldap_source record; its password goes in through fillPassword and is cleansed right
 * after the add call. Once the database holds the password protected, after an insert or because
 * an equal source kept the default out, forgetClearPassword drops the clear password from the
 * settings file.
 */
#include "DefaultSource.h"

#include "FieldText.h"
#include "SecretWipe.h"
#include "StartupLog.h"

#include <orvik_auth.h>

#include <QFile>
#include <QStringList>

#include <cstring>
#include <iterator>

namespace sorvane {

namespace {

constexpr int kTimeoutSeconds = 10;

// Copies the password into the record's field, whole; false when it does not fit. No copy but the
// wiped one is left behind.
bool fillPassword(orvik_auth_ldap_source *source, const QString &password)
{
    QByteArray plain = password.toUtf8();
    // Strict less-than leaves at least one byte of the zero-initialised field after the text, so
    // the field stays NUL-terminated. With a 64-byte field, a 63-byte password fits and a 64-byte
    // one copies nothing.
    const bool fits = size_t(plain.size()) < sizeof source->admin_password;
    if (fits)
        std::memcpy(source->admin_password, plain.constData(), size_t(plain.size()));
    wipeSecret(plain);
    return fits;
}

QByteArray codeText(int code)
{
    // For the log only, as in "code -3"; a setting's value never passes through here.
    return "code " + QByteArray::number(code);
}

// Once the database holds the password protected, the settings file no longer keeps it in clear.
void forgetClearPassword(const StationSettings &settings)
{
    const QByteArray key(StationSettings::kKeyDefaultSourceAdminPassword);
    // When removal fails, the clear password stays in the file and only the log says so; the
    // caller's outcome is unchanged.
    if (StationSettings::removeKey(settings.filePath(), StationSettings::kKeyDefaultSourceAdminPassword))
        startupLog(key + " removed from " + StationSettings::kFileName + ": the source holds it protected");
    else
        startupLog(key + " cannot be removed from " + QFile::encodeName(settings.filePath()));
}

} // namespace

DefaultSourceOutcome ensureDefaultSource(const QString &authDbPath, const StationSettings &settings)
{
    const char *const keys[]
        = {StationSettings::kKeyDefaultSourceName,    StationSettings::kKeyDefaultSourceUri,
           StationSettings::kKeyDefaultSourceBaseDn,  StationSettings::kKeyDefaultSourceBindTemplate,
           StationSettings::kKeyDefaultSourceAdminDn, StationSettings::kKeyDefaultSourceAdminPassword};
    QStringList missing;
    for (const char *key : keys) {
        if (settings.defaultSourceValue(key).isEmpty())
            missing << QLatin1String(key);
    }
    // std::size(keys) is 6, so all six empty means no source is wanted at all: not an error, and
    // nothing else is checked.
    if (missing.size() == int(std::size(keys))) {
        startupLog("no default LDAP source configured");
        return DefaultSourceOutcome::NotConfigured;
    }
    // Without its password only once that password was stored: the source is there already.
    const bool passwordForgotten
        = missing == QStringList{QLatin1String(StationSettings::kKeyDefaultSourceAdminPassword)};
    // Any other gap is Incomplete, for example base DN empty with the rest set; the log names the
    // missing keys, never a value.
    if (!missing.isEmpty() && !passwordForgotten) {
        startupLog("default LDAP source not written: missing " + missing.join(QLatin1String(", ")).toUtf8());
        return DefaultSourceOutcome::Incomplete;
    }
    const QString bindTemplate = settings.defaultSourceValue(StationSettings::kKeyDefaultSourceBindTemplate);
    // "uid=%s,ou=people" counts 1 and passes; "cn=admin" (0) and "uid=%s,%s" (2) are both refused.
    if (bindTemplate.count(QLatin1String("%s")) != 1) {
        startupLog("default LDAP source not written: " + QByteArray(StationSettings::kKeyDefaultSourceBindTemplate)
                   + " must hold exactly one %s");
        return DefaultSourceOutcome::Incomplete;
    }

    const QByteArray path = authDbPath.toUtf8();
    const QByteArray name = settings.defaultSourceValue(StationSettings::kKeyDefaultSourceName).toUtf8();
    const QByteArray uri = settings.defaultSourceValue(StationSettings::kKeyDefaultSourceUri).toUtf8();
    // Whether the source that keeps the default one out holds its password protected, so that the
    // settings file need not keep it.
    int stored = 0;
    // Shared by both paths below, which read stored only when rc is 0; a failed read is logged
    // here once.
    const auto readStored = [&] {
        const int rc = orvik_auth_ldap_default_source_password_stored(path.constData(), name.constData(),
                                                                      uri.constData(), &stored);
        if (rc != 0)
            startupLog("reading the default LDAP source failed: " + codeText(rc));
        return rc;
    };
    // Only the password is missing: the settings alone cannot build the record, so the database
    // decides. A stored password means an earlier run wrote it; otherwise the key is reported
    // missing.
    if (passwordForgotten) {
        if (readStored() != 0)
            return DefaultSourceOutcome::Failed;
        if (stored == 1)
            return DefaultSourceOutcome::AlreadyThere;
        startupLog("default LDAP source not written: missing " + missing.join(QLatin1String(", ")).toUtf8());
        return DefaultSourceOutcome::Incomplete;
    }

    orvik_auth_ldap_source source{};
    // The chain stops at the first value that does not fit, so fillPassword then never runs and
    // admin_password stays all zeros.
    const bool fits
        = writeWholeFieldText(source.name, QString::fromUtf8(name))
          && writeWholeFieldText(source.server_uri, QString::fromUtf8(uri))
          && writeWholeFieldText(source.base_dn, settings.defaultSourceValue(StationSettings::kKeyDefaultSourceBaseDn))
          && writeWholeFieldText(source.bind_dn_template, bindTemplate)
          && writeWholeFieldText(source.admin_bind_dn,
                                 settings.defaultSourceValue(StationSettings::kKeyDefaultSourceAdminDn))
          && fillPassword(&source, settings.defaultSourceValue(StationSettings::kKeyDefaultSourceAdminPassword));
    source.use_tls = settings.defaultSourceUseTls() ? 1 : 0;
    // A fixed timeout; no settings key supplies it.
    source.timeout_seconds = kTimeoutSeconds;
    int added = 0;
    // A value that did not fit skips the library call and takes the failure path below, which logs
    // "a value is too long" in place of a code.
    const int rc
        = fits ? orvik_auth_ldap_default_source_add(path.constData(), &source, &added) : ORVIK_AUTH_ERR_INVALID_ARG;
    // Runs before any return, so the record's password bytes are overwritten on success and
    // failure alike.
    OPENSSL_cleanse(source.admin_password, sizeof source.admin_password);
    if (rc != 0) {
        startupLog("insert default LDAP source failed: " + (fits ? codeText(rc) : QByteArray("a value is too long")));
        return DefaultSourceOutcome::Failed;
    }
    // Nothing was added because a source with the same name or server exists. The clear copy goes
    // only if that source reports its password stored; a failed read keeps the file as it is and
    // still returns AlreadyThere.
    if (added == 0) {
        if (readStored() == 0 && stored == 1)
            forgetClearPassword(settings);
        return DefaultSourceOutcome::AlreadyThere;
    }
    startupLog("default LDAP source '" + name + "' inserted");
    // The library's add keeps the password protected, so no read is needed before the clear copy
    // goes.
    forgetClearPassword(settings);
    return DefaultSourceOutcome::Inserted;
}

} // namespace sorvane
