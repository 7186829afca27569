// Allocation failures inside the chain library: every single failed allocation of an export or a
// verification answers -3 (or is absorbed), and none escapes to the caller as an exception.
// The global allocation functions of this binary fail the n-th allocation while armed.
#include "orvik_integrity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <stdlib.h>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_countdown{0};
std::atomic<bool> g_failed{false};

void *allocate(std::size_t n) {
    if (g_armed.load() && g_countdown.fetch_sub(1) == 1) {
        g_failed.store(true);
        return nullptr;
    }
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t n) {
    if (void *p = allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

enum class Op { Verify, Export };

struct AllocCase {
    const char *name;
    Op op;
};

class FailedAllocation : public ::testing::TestWithParam<AllocCase> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/integrity-alloc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string db = (dir_ / "chain.db").string(), key = (dir_ / "chain.key").string();
        ASSERT_EQ(orvik_integrity_open(db.c_str(), key.c_str(), &ctx_), ORVIK_INTEGRITY_OK);
        // Enough records for the signatures to be checked on several threads.
        for (int i = 2; i <= 200; ++i) {
            std::string id = "r" + std::to_string(i);
            orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>("payload"), 7};
            ASSERT_EQ(orvik_integrity_write(ctx_, &in), ORVIK_INTEGRITY_OK);
        }
    }
    void TearDown() override {
        orvik_integrity_close(ctx_);
        fs::remove_all(dir_);
    }

    // Runs the operation with the n-th allocation failing; answers its code.
    int run(long n, char **json) {
        g_failed.store(false);
        g_countdown.store(n);
        g_armed.store(true);
        int rc;
        if (GetParam().op == Op::Verify) {
            int64_t total = 0, bad = 0;
            rc = orvik_integrity_verify_chain(ctx_, &total, &bad);
            g_armed.store(false);
            if (rc == ORVIK_INTEGRITY_OK) {
                EXPECT_EQ(total, 200);
            }
            EXPECT_EQ(bad, 0);
        } else {
            rc = orvik_integrity_export_json(ctx_, json, nullptr);
            g_armed.store(false);
        }
        return rc;
    }

    fs::path dir_;
    orvik_integrity_ctx *ctx_ = nullptr;
};

TEST_P(FailedAllocation, AnswersNoMemoryOrSucceeds) {
    // Fail the first, then the second, ... allocation, until the operation makes no more.
    for (long n = 1;; ++n) {
        char *json = nullptr;
        int rc = run(n, &json);
        bool hit = g_failed.load();
        if (rc == ORVIK_INTEGRITY_ERR_NO_MEMORY) {
            EXPECT_TRUE(hit) << "allocation " << n;
            EXPECT_EQ(json, nullptr) << "allocation " << n;
        } else {
            EXPECT_EQ(rc, ORVIK_INTEGRITY_OK) << "allocation " << n;
        }
        std::free(json);
        if (!hit) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Chain, FailedAllocation,
                         ::testing::Values(AllocCase{"verify", Op::Verify}, AllocCase{"exportJson", Op::Export}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
