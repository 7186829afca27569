// What the local sign-in benchmarks share: a fresh database in a temporary directory holding the
// local user alice, the registry with the local provider, and the raw PBKDF2 baseline.
#ifndef LOCAL_SIGNIN_SETUP_H
#define LOCAL_SIGNIN_SETUP_H

#include "auth_timing.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_local_db.h"
#include "auth_manager.h"
#include "orvik_auth.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

constexpr char kBenchPassword[] = "Bench#Pass1";

// Opens <new temporary directory>/auth.db with alice and the local provider registered; the
// directory, or an empty path when it cannot be made or opened.
inline std::filesystem::path open_local_signin_bench(const char *prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        return {};
    std::filesystem::path dir(pattern);
    if (auth_db_open((dir / "auth.db").string().c_str()) != ORVIK_AUTH_OK)
        return {};
    auth_manager_init();
    auth_manager_register_provider(&auth_local_provider);
    orvik_auth_user created;
    local_db_create_user("alice", "Alice", nullptr, kBenchPassword, "bench", &created);
    return dir;
}

// Mean seconds of one PBKDF2-HMAC-SHA256 derivation at the library's cost, over runs.
inline double raw_pbkdf2_seconds(int runs)
{
    unsigned char salt[16] = {7};
    unsigned char key[32];
    return seconds_per_call(runs, [&](int) {
        PKCS5_PBKDF2_HMAC(kBenchPassword, static_cast<int>(std::strlen(kBenchPassword)), salt, sizeof salt,
                          kAuthHashIterations, EVP_sha256(), sizeof key, key);
    });
}

#endif
