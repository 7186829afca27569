// Feeds arbitrary bytes to the chain as its key file. The chain lives in memory, so the key file is
// the only thing on disk that changes between runs; a key the chain accepts must sign a record that
// then verifies, and any other answer must be the key file code.
#include "orvik_integrity.h"

#include "fuzz_scratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length) {
    const std::string path = fuzz_scratch_file("chain.key", bytes, length);
    if (path.empty()) return 0;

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
