// install_settings — the installation settings of the authentication library: values that no
// database holds (the secret key file, the initial password of new and reset accounts). They live in
// one owner-only text file beside the authentication database, one "key=value" per line, '#' starting
// a comment line. Values are secrets or name them: nothing here prints or logs them.
#ifndef INSTALL_SETTINGS_H
#define INSTALL_SETTINGS_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Name of the file in the directory of the authentication database.
constexpr char kInstallSettingsFile[] = "orvik_auth.conf";
// Keys.
constexpr char kInstallKeySecretKeyFile[] = "secret_key_file";  // relative paths: to the file's directory
constexpr char kInstallKeyInitialPassword[] = "initial_password";
constexpr char kInstallKeyLdapCaFile[] = "ldap_ca_file";  // CA certificates trusted for ldaps://; optional
// HMAC key of the password recovery auth codes, shared with the vendor's code tool; never created
// here, so an installation without it refuses every recovery code.
constexpr char kInstallKeyVendorSecret[] = "vendor_secret";
// Default of kInstallKeySecretKeyFile.
constexpr char kInstallDefaultKeyFile[] = "orvik_auth.key";

enum InstallResult {
    kInstallOk = 0,
    kInstallMissing = -1,     // no such file
    kInstallUnreadable = -2,  // cannot be read (also no regular file, or above 64 KiB), or a line is not "key=value"
    kInstallExists = -3,      // the file to create is already there
    kInstallWriteFailed = -4,
    kInstallNoMemory = -5,
};

// Key-value pairs whose values are wiped when they go.
class InstallSettings {
public:
    InstallSettings() = default;
    ~InstallSettings() { clear(); }
    InstallSettings(const InstallSettings &) = delete;
    InstallSettings &operator=(const InstallSettings &) = delete;

    void clear();
    void set(const std::string &key, const char *value, size_t len);
    void set(const std::string &key, const char *value) { set(key, value, std::char_traits<char>::length(value)); }
    // The value, or def when the key is missing.
    std::string get(const std::string &key, const std::string &def = std::string()) const;
    bool has(const std::string &key) const { return values_.count(key) != 0; }
    // The stored value itself, or null; use this for secrets, so no copy is made.
    const std::string *find(const std::string &key) const {
        auto it = values_.find(key);
        return it != values_.end() ? &it->second : nullptr;
    }
    const std::map<std::string, std::string> &values() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

// The settings file that belongs to the database at db_path.
std::string install_settings_path(const std::string &db_path);

// A path from the settings: absolute as given, relative to the settings file's directory otherwise.
std::string install_settings_resolve(const std::string &settings_path, const std::string &value);

// Reads the file at path into out; never throws. A FIFO, device or directory answers at once.
int install_settings_read(const std::string &path, InstallSettings *out);

// Creates the file owner-only with the given lines under a comment header (one or more '#' lines,
// each ending in a newline; null: the authentication library's); never replaces an existing file,
// and never leaves an empty or partial one.
int install_settings_create(const std::string &path, const InstallSettings &values, const char *header = nullptr);

#endif
