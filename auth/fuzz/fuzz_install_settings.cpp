// Feeds arbitrary bytes to the installation settings reader as a settings file and checks what it
// answers: on success every key is non-empty and no key or value keeps a blank at either end or a
// line end; on a refusal nothing is kept. A violation aborts, so the fuzzer keeps the input.
#include "install_settings.h"

#include "fuzz_scratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool trimmed(const std::string &s) {
    return s.find('\n') == std::string::npos && (s.empty() || (!blank(s.front()) && !blank(s.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length) {
    const std::string path = fuzz_scratch_file("orvik_auth.conf", bytes, length);
    if (path.empty()) return 0;

    InstallSettings values;
    int rc = install_settings_read(path, &values);
    require(rc == kInstallOk || rc == kInstallUnreadable);
    if (rc != kInstallOk) {
        require(values.values().empty());
        return 0;
    }
    for (const auto &kv : values.values()) {
        require(!kv.first.empty() && trimmed(kv.first) && trimmed(kv.second));
        require(kv.first[0] != '#' && kv.first.find('=') == std::string::npos);
        (void)install_settings_resolve(path, kv.second);
    }
    return 0;
}
