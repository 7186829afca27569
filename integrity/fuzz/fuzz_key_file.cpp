// Feeds arbitrary bytes to the chain as its key file. The chain lives in memory, so the key file is
// the only thing on disk that changes between runs; a key the chain accepts must sign a record that
// then verifies, and any other answer must be the key file code.
#include "orvik_integrity.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string scratch_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_key_file.XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/chain.key";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length) {
    const std::string path = scratch_path();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    bool written = std::fwrite(bytes, 1, length, f) == length;
    if (std::fclose(f) != 0 || !written) return 0;

    orvik_integrity_ctx *ctx = nullptr;
    int rc = orvik_integrity_open(":memory:", path.c_str(), &ctx);
    if (rc != ORVIK_INTEGRITY_OK) {
        require(ctx == nullptr && (rc == ORVIK_INTEGRITY_ERR_KEY_FILE || rc == ORVIK_INTEGRITY_ERR_CRYPTO));
        return 0;
    }
    static const uint8_t payload[] = "fuzz";
    const orvik_integrity_record_input rec = {"r1", payload, sizeof payload - 1};
    require(orvik_integrity_write(ctx, &rec) == ORVIK_INTEGRITY_OK);
    int64_t total = 0;
    require(orvik_integrity_verify_chain(ctx, &total, nullptr) == ORVIK_INTEGRITY_OK && total == 2);
    orvik_integrity_close(ctx);
    return 0;
}
