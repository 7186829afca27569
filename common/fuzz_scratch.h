// fuzz_scratch — the file a fuzz target hands its input to a reader in: one name in a private
// temporary directory made on first use, rewritten for every input.
#ifndef HALVO_FUZZ_SCRATCH_H
#define HALVO_FUZZ_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Writes the input to the file name; answers its path, or an empty text when it could not be written.
inline std::string fuzz_scratch_file(const char *name, const uint8_t *bytes, size_t length) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/halvo_fuzz.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        return std::string(tmpl);
    }();
    const std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::string();
    bool written = std::fwrite(bytes, 1, length, f) == length;
    if (std::fclose(f) != 0 || !written) return std::string();
    return path;
}

#endif
