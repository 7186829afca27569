// Turns a chain into what the version before the marker carried its head looks like: the head row
// signed with the chain's key over "orvik-integrity-head-v1" || sequence || hash, and a marker file
// of fixed text. Used by the tests of the upgrade.
#ifndef LEGACY_CHAIN_H
#define LEGACY_CHAIN_H

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

constexpr char kLegacyMarkerText[] =
    "This chain keeps a signed head in its database; without it the chain's end is cut.\n";

inline std::string legacy_hex(const unsigned char *p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

// The head row of the earlier version naming the newest record; "" when something failed.
inline std::string legacy_head_text(const std::string &db_path, const std::string &key_path) {
    sqlite3 *db = nullptr;
    std::string out;
    int64_t seq = 0;
    unsigned char hash[32] = {};
    bool got = false;
    if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT sequence, hash FROM integrity_records ORDER BY sequence DESC LIMIT 1;", -1, &st,
                           nullptr);
        if (st != nullptr && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 1) == 32) {
            seq = sqlite3_column_int64(st, 0);
            std::memcpy(hash, sqlite3_column_blob(st, 1), 32);
            got = true;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (!got) return out;
    std::ifstream in(key_path, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context pk;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&pk);
    unsigned char be[8], digest[32], sig[100];
    for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(static_cast<uint64_t>(seq) >> (56 - 8 * i));
    const char domain[] = "orvik-integrity-head-v1";
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    mbedtls_sha256_starts_ret(&sha, 0);
    mbedtls_sha256_update_ret(&sha, reinterpret_cast<const unsigned char *>(domain), sizeof domain - 1);
    mbedtls_sha256_update_ret(&sha, be, 8);
    mbedtls_sha256_update_ret(&sha, hash, 32);
    mbedtls_sha256_finish_ret(&sha, digest);
    mbedtls_sha256_free(&sha);
    size_t sig_len = 0;
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
        mbedtls_pk_parse_key(&pk, reinterpret_cast<const unsigned char *>(pem.c_str()), pem.size() + 1, nullptr, 0) ==
            0 &&
        mbedtls_pk_sign(&pk, MBEDTLS_MD_SHA256, digest, 32, sig, &sig_len, mbedtls_ctr_drbg_random, &drbg) == 0)
        out = std::to_string(seq) + ' ' + legacy_hex(hash, 32) + ' ' + legacy_hex(sig, sig_len);
    mbedtls_pk_free(&pk);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return out;
}

// Rewrites the chain's head row as the earlier version signed it; false when that failed.
inline bool write_legacy_head(const std::string &db_path, const std::string &key_path) {
    const std::string text = legacy_head_text(db_path, key_path);
    if (text.empty()) return false;
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO integrity_meta (key, value) VALUES ('head', ?);", -1, &st,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

// The marker of the earlier version beside db_path.
inline bool write_legacy_marker(const std::string &db_path) {
    std::ofstream out(db_path + "-head", std::ios::binary | std::ios::trunc);
    out << kLegacyMarkerText;
    return static_cast<bool>(out);
}

#endif  // LEGACY_CHAIN_H
