// install_settings — reads and creates the installation settings file.
#include "install_settings.h"

#include "bounded_file.h"
#include "owned_file.h"

#include <openssl/crypto.h>

#include <new>

namespace {

void wipe(std::string &s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Narrows [b, e) of text to its part without surrounding blanks.
void trim(const std::string &text, size_t &b, size_t &e) {
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
}

// No settings file is read when larger than this.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

// Reads the whole file into text, with no stream buffer left holding a copy. 1 read, 0 missing,
// -1 unreadable (also a FIFO, device or directory, or a file above the cap), -2 out of memory.
int read_whole(const std::string &path, std::string &text) {
    switch (halvo_file::read_whole(path.c_str(), kMaxSettingsBytes, text)) {
    case halvo_file::kOk: return 1;
    case halvo_file::kMissing: return 0;
    case halvo_file::kNoMemory: return -2;
    default: return -1;
    }
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_absolute(const std::string &p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() > 1 && p[1] == ':';  // a drive letter
}

}  // namespace

void InstallSettings::clear() {
    for (auto &kv : values_) wipe(kv.second);
    values_.clear();
}

void InstallSettings::set(const std::string &key, const char *value, size_t len) {
    std::string &slot = values_[key];
    wipe(slot);
    slot.assign(value, len);
}

std::string InstallSettings::get(const std::string &key, const std::string &def) const {
    auto it = values_.find(key);
    return it != values_.end() ? it->second : def;
}

std::string install_settings_path(const std::string &db_path) { return directory_of(db_path) + kInstallSettingsFile; }

std::string install_settings_resolve(const std::string &settings_path, const std::string &value) {
    return is_absolute(value) ? value : directory_of(settings_path) + value;
}

// Takes the "key=value" lines of text into out; kInstallUnreadable at the first line that is not one.
static int parse_lines(const std::string &text, InstallSettings *out) {
    int rc = kInstallOk;
    for (size_t pos = 0; pos < text.size() && rc == kInstallOk;) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t b = pos;
        size_t e = end;
        pos = end + 1;
        trim(text, b, e);
        if (b == e || text[b] == '#') continue;
        size_t eq = text.find('=', b);
        size_t kb = b;
        size_t ke = eq;
        if (eq == std::string::npos || eq >= e) {
            rc = kInstallUnreadable;
            break;
        }
        trim(text, kb, ke);
        size_t vb = eq + 1;
        size_t ve = e;
        trim(text, vb, ve);
        if (kb == ke) {
            rc = kInstallUnreadable;
        } else {
            out->set(text.substr(kb, ke - kb), text.data() + vb, ve - vb);
        }
    }
    return rc;
}

int install_settings_read(const std::string &path, InstallSettings *out) {
    if (out == nullptr) return kInstallUnreadable;
    out->clear();
    std::string text;
    int got = read_whole(path, text);
    if (got <= 0) return got == 0 ? kInstallMissing : got == -2 ? kInstallNoMemory : kInstallUnreadable;
    int rc = kInstallOk;
    try {
        rc = parse_lines(text, out);
    } catch (const std::bad_alloc &) {
        rc = kInstallNoMemory;
    }
    wipe(text);
    if (rc != kInstallOk) out->clear();
    return rc;
}

int install_settings_create(const std::string &path, const InstallSettings &values, const char *header) {
    static const char kHeader[] = "# Installation settings of the authentication library; keep this file owner-only.\n";
    const char *head = header != nullptr ? header : kHeader;
    size_t size = std::char_traits<char>::length(head) + 1;
    for (const auto &kv : values.values()) size += kv.first.size() + kv.second.size() + 2;
    std::string text;
    text.reserve(size);  // one buffer, so no stray copy of a value is left in freed memory
    text += head;
    for (const auto &kv : values.values()) {
        text += kv.first;
        text += '=';
        text += kv.second;
        text += '\n';
    }
    // Written whole beside the file and then moved into place: a crash never leaves an empty or
    // half file, which every later start would refuse to read.
    halvo_file::WriteStatus put =
        halvo_file::write_whole_private(path.c_str(), text.data(), text.size(), halvo_file::Place::IfAbsent);
    int rc = put == halvo_file::kWritten  ? kInstallOk
             : put == halvo_file::kExists ? kInstallExists
                                          : kInstallWriteFailed;
    wipe(text);
    return rc;
}
