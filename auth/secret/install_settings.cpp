// install_settings — reads and creates the installation settings file.
#include "install_settings.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void wipe(std::string &s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_absolute(const std::string &p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() > 1 && p[1] == ':';  // a drive letter
}

} // namespace

void InstallSettings::clear() {
    for (auto &kv : values_) wipe(kv.second);
    values_.clear();
}

void InstallSettings::set(const std::string &key, const std::string &value) {
    auto it = values_.find(key);
    if (it != values_.end()) wipe(it->second);
    values_[key] = value;
}

std::string InstallSettings::get(const std::string &key, const std::string &def) const {
    auto it = values_.find(key);
    return it != values_.end() ? it->second : def;
}

std::string install_settings_path(const std::string &db_path) {
    return directory_of(db_path) + kInstallSettingsFile;
}

std::string install_settings_resolve(const std::string &settings_path, const std::string &value) {
    return is_absolute(value) ? value : directory_of(settings_path) + value;
}

int install_settings_read(const std::string &path, InstallSettings *out) {
    if (out == nullptr) return kInstallUnreadable;
    out->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::FILE *probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) return kInstallMissing;
        std::fclose(probe);
        return kInstallUnreadable;
    }
    std::string line;
    int rc = kInstallOk;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') {
            wipe(line);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos || trim(t.substr(0, eq)).empty()) {
            rc = kInstallUnreadable;
        } else {
            std::string value = trim(t.substr(eq + 1));
            out->set(trim(t.substr(0, eq)), value);
            wipe(value);
        }
        wipe(t);
        wipe(line);
        if (rc != kInstallOk) break;
    }
    if (rc == kInstallOk && in.bad()) rc = kInstallUnreadable;
    if (rc != kInstallOk) out->clear();
    return rc;
}

int install_settings_create(const std::string &path, const InstallSettings &values) {
    std::string text = "# Installation settings of the authentication library; keep this file owner-only.\n";
    for (const auto &kv : values.values()) text += kv.first + "=" + kv.second + "\n";
    int rc = kInstallOk;
#ifdef _WIN32
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        rc = errno == EEXIST ? kInstallExists : kInstallWriteFailed;
    } else {
        if (_write(fd, text.data(), static_cast<unsigned>(text.size())) != static_cast<int>(text.size())) {
            rc = kInstallWriteFailed;
        }
        _close(fd);
    }
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        rc = errno == EEXIST ? kInstallExists : kInstallWriteFailed;
    } else {
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0) {
            rc = kInstallWriteFailed;
        }
        close(fd);
    }
#endif
    if (rc == kInstallWriteFailed && fd >= 0) std::remove(path.c_str());
    wipe(text);
    return rc;
}
