// The station's installation settings: "halvo_station.conf" in the program directory, one key=value
// per line like the authentication library's file ('#' comment lines, blanks around keys and values
// dropped). When the file is missing it is created owner-only with a freshly drawn example password.
// Values are never logged.
#ifndef SORVANE_STATIONSETTINGS_H
#define SORVANE_STATIONSETTINGS_H

#include <QHash>
#include <QString>

namespace sorvane {

class StationSettings
{
public:
    enum Status {
        Read,       // the file was read
        Created,    // the file was missing and has been created
        NotCreated, // the file was missing and could not be created: drawn values for this run
        Unreadable, // the file cannot be read or holds a line that is not key=value: defaults
    };

    static constexpr char kFileName[] = "halvo_station.conf";
    static constexpr char kKeySetupExamplePassword[] = "setup_example_password";
    static constexpr char kKeyDemoCredentials[] = "demo_credentials";
    static constexpr char kDemoCredentialsFile[] = "demo_credentials.ini";
    // The directory source that a new installation brings along.
    static constexpr char kKeyDefaultSourceName[] = "default_source_name";
    static constexpr char kKeyDefaultSourceUri[] = "default_source_uri";
    static constexpr char kKeyDefaultSourceBaseDn[] = "default_source_base_dn";
    static constexpr char kKeyDefaultSourceBindTemplate[] = "default_source_bind_template";
    static constexpr char kKeyDefaultSourceAdminDn[] = "default_source_admin_dn";
    static constexpr char kKeyDefaultSourceAdminPassword[] = "default_source_admin_password";
    // "off": the default source speaks plain LDAP on an ldap:// address; otherwise it requires TLS.
    static constexpr char kKeyLdapUseTls[] = "ldap_use_tls";

    // Reads (or creates) the settings of the program installed in directory.
    static StationSettings load(const QString &directory);
    // The settings beside the running program.
    static StationSettings forProgram();

    Status status() const { return state; }
    QString directory() const { return dir; }
    QString filePath() const;
    QString demoCredentialsPath() const;
    // The example quoted by the first-run setup's password hint; it meets the setup rule. A missing
    // value, or one that breaks the rule, is replaced by a drawn one for this run.
    QString setupExamplePassword() const { return example; }
    // Whether the first-run setup leaves demo credentials and the login dialog offers them: only when
    // the installation says "on"; a missing key, any other value or an unreadable file is off.
    bool demoCredentialsEnabled() const { return demo; }
    // The value of one of the default directory source's keys; empty when missing or blank.
    QString defaultSourceValue(const char *key) const { return sourceValues.value(QLatin1String(key)); }
    // Whether the default directory source requires TLS: unless the installation says "off".
    bool defaultSourceUseTls() const { return sourceTls; }

    // Rewrites the settings file at filePath whole, owner-only and in one step, without the lines of
    // key; every other line, comments too, stays as it was. true when the file holds no such line
    // now (also when it held none); false, with the file unchanged, when it cannot be read or written.
    static bool removeKey(const QString &filePath, const char *key);

private:
    QString dir;
    QString example;
    bool demo = false;
    bool sourceTls = true;
    QHash<QString, QString> sourceValues;
    Status state = Read;
};

} // namespace sorvane

#endif // SORVANE_STATIONSETTINGS_H
