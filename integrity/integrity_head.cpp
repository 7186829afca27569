// integrity_head — the head row and the marker of a chain: their texts, authenticated under the head
// key in two domains (or as the earlier version wrote them), read and judged against the newest
// record, and written for a new end. Prints nothing; every failure is a result code.
#include "integrity_head.h"

#include "bounded_file.h"
#include "chain_file.h"
#include "head_file.h"
#include "integrity_keys.h"
#include "orvik_integrity_internal.h"

#include <mbedtls/sha256.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvik_chain {

namespace {

// The head's format (orvik_integrity.h): the row and the marker are authenticated under one key in
// two domains, so that neither stands in for the other, and no record's signature for either.
constexpr char kHeadDomain[] = "orvik-integrity-head-v2";
constexpr char kMarkerDomain[] = "orvik-integrity-marker-v2";
constexpr char kHeadTag[] = "h2";
constexpr char kMarkerTag[] = "orvik-integrity-marker-v2";
constexpr size_t kMarkerCap = 256;
// The earlier version signed the head row over this text, the sequence and the hash, and wrote a
// marker of fixed text; such a chain is read, and upgraded at its first open.
constexpr char kSignedHeadDomain[] = "orvik-integrity-head-v1";
constexpr char kLegacyMarkerText[] =
    "This chain keeps a signed head in its database; without it the chain's end is cut.\n";

std::string to_hex(const uint8_t *data, size_t len) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads exactly len bytes written by to_hex from the front of text.
bool from_hex(const char *text, size_t text_len, uint8_t *out, size_t len) {
    if (text_len != len * 2) return false;
    for (size_t i = 0; i < len; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

void put_be64(int64_t v, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (56 - 8 * i));
}

// The digest the earlier version's head signature was made over.
bool signed_head_digest(int64_t sequence, const uint8_t *hash, uint8_t out[kHashLen]) {
    uint8_t be[8];
    put_be64(sequence, be);
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0 &&
              mbedtls_sha256_update_ret(&sha, reinterpret_cast<const unsigned char *>(kSignedHeadDomain),
                                        sizeof kSignedHeadDomain - 1) == 0 &&
              mbedtls_sha256_update_ret(&sha, be, sizeof be) == 0 &&
              mbedtls_sha256_update_ret(&sha, hash, kHashLen) == 0 && mbedtls_sha256_finish_ret(&sha, out) == 0;
    mbedtls_sha256_free(&sha);
    return ok;
}

// The head's authenticator in the given domain (the database row's or the marker's).
bool head_mac(const orvik_integrity_ctx *ctx, const char *domain, int64_t sequence, const uint8_t *hash,
              uint8_t out[kHashLen]) {
    uint8_t be[8];
    put_be64(sequence, be);
    return hmac(ctx->head_key, {{domain, std::strlen(domain)}, {be, sizeof be}, {hash, kHashLen}}, out);
}

// Equal in time independent of where two authenticators differ.
bool same_mac(const uint8_t *a, const uint8_t *b) {
    uint8_t diff = 0;
    for (size_t i = 0; i < kHashLen; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// 0 when the record at sequence has hash, -30 when it is missing or has another, -16.
int check_hash_at(sqlite3 *db, int64_t sequence, const uint8_t *hash) {
    Stmt st(db, kHashBySeq);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_int64(st.get(), 1, sequence);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    Blob h = column_blob(st.get(), 0);
    return h.len == kHashLen && std::memcmp(h.data, hash, kHashLen) == 0 ? ORVIK_INTEGRITY_OK
                                                                         : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
}

// Reads "<sequence> <hash in hex> <authenticator in hex>" (exactly that, nothing around it).
bool parse_anchor(const char *text, size_t len, Anchor *out, uint8_t *auth, size_t *auth_len, size_t auth_cap) {
    const char *end = text + len;
    const char *sp1 = static_cast<const char *>(std::memchr(text, ' ', len));
    if (sp1 == nullptr || sp1 == text || sp1 - text > 18 || text[0] == '0') return false;
    int64_t seq = 0;
    for (const char *p = text; p < sp1; ++p) {
        if (*p < '0' || *p > '9') return false;
        seq = seq * 10 + (*p - '0');
    }
    const char *hash = sp1 + 1;
    if (end - hash < static_cast<ptrdiff_t>(2 * kHashLen + 2) || hash[2 * kHashLen] != ' ') return false;
    const char *mac = hash + 2 * kHashLen + 1;
    size_t mac_hex = static_cast<size_t>(end - mac);
    if (mac_hex == 0 || mac_hex % 2 != 0 || mac_hex / 2 > auth_cap) return false;
    out->sequence = seq;
    *auth_len = mac_hex / 2;
    return from_hex(hash, 2 * kHashLen, out->hash, kHashLen) && from_hex(mac, mac_hex, auth, *auth_len);
}

// "<tag> <sequence> <hash> <authenticator>" as the database's head row or the marker holds it.
std::string anchor_text(const orvik_integrity_ctx *ctx, const char *tag, const char *domain, int64_t sequence,
                        const uint8_t *hash) {
    uint8_t mac[kHashLen];
    if (!head_mac(ctx, domain, sequence, hash, mac)) return std::string();
    // snprintf, because the standard library's integer-to-text digit table would otherwise become a
    // symbol of the library.
    char seq_text[24];
    std::snprintf(seq_text, sizeof seq_text, "%lld", static_cast<long long>(sequence));
    return std::string(tag) + ' ' + seq_text + ' ' + to_hex(hash, kHashLen) + ' ' + to_hex(mac, kHashLen);
}

// The head row of the database, as found.
enum class RowKind {
    Missing,  // no row
    Bad,      // unreadable, or its authenticator does not verify
    Signed,   // the earlier version's: signed with the chain's key
    Current,  // authenticated under the head key
};

struct HeadRow {
    RowKind kind = RowKind::Missing;
    Anchor at;
};

// 0 with the head row judged, -16 when it cannot be read.
int read_head_row(orvik_integrity_ctx *ctx, HeadRow *out) {
    std::string text;
    {
        Stmt st(ctx, kReadHead);
        if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
        int rc = st.step();
        if (rc == SQLITE_DONE) {
            out->kind = RowKind::Missing;
            return ORVIK_INTEGRITY_OK;
        }
        if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
        const unsigned char *v = sqlite3_column_text(st.get(), 0);
        if (v != nullptr)
            text.assign(reinterpret_cast<const char *>(v), static_cast<size_t>(sqlite3_column_bytes(st.get(), 0)));
    }
    out->kind = RowKind::Bad;
    uint8_t auth[kSigBufLen];
    size_t auth_len = 0;
    const size_t tag_len = sizeof kHeadTag - 1;
    if (text.compare(0, tag_len + 1, std::string(kHeadTag) + ' ') == 0) {
        uint8_t mac[kHashLen];
        if (parse_anchor(text.data() + tag_len + 1, text.size() - tag_len - 1, &out->at, auth, &auth_len, kHashLen) &&
            auth_len == kHashLen && head_mac(ctx, kHeadDomain, out->at.sequence, out->at.hash, mac) &&
            same_mac(mac, auth))
            out->kind = RowKind::Current;
        return ORVIK_INTEGRITY_OK;
    }
    uint8_t digest[kHashLen];
    if (parse_anchor(text.data(), text.size(), &out->at, auth, &auth_len, kSigBufLen) &&
        signed_head_digest(out->at.sequence, out->at.hash, digest) &&
        verify_sig(&ctx->verify_key, digest, Blob{auth, auth_len}))
        out->kind = RowKind::Signed;
    return ORVIK_INTEGRITY_OK;
}

}  // namespace

int read_tail(orvik_integrity_ctx *ctx, Tail *out) {
    Stmt st(ctx, kTail);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    out->sequence = sqlite3_column_int64(st.get(), 0);
    Blob h = column_blob(st.get(), 1);
    out->hash_ok = h.len == kHashLen;
    if (out->hash_ok) std::memcpy(out->hash, h.data, kHashLen);
    return ORVIK_INTEGRITY_OK;
}

int store_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    const std::string text = anchor_text(ctx, kHeadTag, kHeadDomain, sequence, hash);
    if (text.empty()) return ORVIK_INTEGRITY_ERR_CRYPTO;
    Stmt st(ctx, kWriteHead);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return st.step() == SQLITE_DONE ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_DATABASE;
}

int store_signed_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    uint8_t digest[kHashLen], sig[kSigBufLen];
    size_t sig_len = 0;
    if (!signed_head_digest(sequence, hash, digest) || sign_hash(ctx, digest, sig, &sig_len) != ORVIK_INTEGRITY_OK)
        return ORVIK_INTEGRITY_ERR_CRYPTO;
    char seq_text[24];
    std::snprintf(seq_text, sizeof seq_text, "%lld", static_cast<long long>(sequence));
    const std::string text = std::string(seq_text) + ' ' + to_hex(hash, kHashLen) + ' ' + to_hex(sig, sig_len);
    Stmt st(ctx, kWriteHead);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return st.step() == SQLITE_DONE ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_DATABASE;
}

bool marker_stands(const orvik_integrity_ctx *ctx) {
    return !ctx->marker.empty() && orvik_chain_file::exists(ctx->marker.c_str());
}

int read_marker(const orvik_integrity_ctx *ctx, Marker *out) {
    out->kind = MarkerKind::None;
    if (ctx->marker.empty()) return ORVIK_INTEGRITY_OK;
    char buf[kMarkerCap + 1];
    size_t len = 0;
    halvo_file::Status st = halvo_file::read_into(ctx->marker.c_str(), buf, kMarkerCap, &len);
    if (st == halvo_file::kMissing) return ORVIK_INTEGRITY_OK;
    if (st == halvo_file::kReadFailed || st == halvo_file::kNoMemory) return ORVIK_INTEGRITY_ERR_DATABASE;
    out->kind = MarkerKind::Bad;
    if (st != halvo_file::kOk) return ORVIK_INTEGRITY_OK;  // too large, or no regular file: no marker of ours
    if (len == sizeof kLegacyMarkerText - 1 && std::memcmp(buf, kLegacyMarkerText, len) == 0) {
        out->kind = MarkerKind::Legacy;
        return ORVIK_INTEGRITY_OK;
    }
    const size_t tag_len = sizeof kMarkerTag - 1;
    if (len < tag_len + 2 || std::memcmp(buf, kMarkerTag, tag_len) != 0 || buf[tag_len] != ' ' || buf[len - 1] != '\n')
        return ORVIK_INTEGRITY_OK;
    uint8_t auth[kHashLen], mac[kHashLen];
    size_t auth_len = 0;
    if (parse_anchor(buf + tag_len + 1, len - tag_len - 2, &out->at, auth, &auth_len, kHashLen) &&
        auth_len == kHashLen && head_mac(ctx, kMarkerDomain, out->at.sequence, out->at.hash, mac) &&
        same_mac(mac, auth))
        out->kind = MarkerKind::Current;
    return ORVIK_INTEGRITY_OK;
}

int read_marker_shared(orvik_integrity_ctx *ctx, Marker *out) {
    if (ctx->marker.empty()) return read_marker(ctx, out);
    if (!orvik_head_file::lock_take(ctx->lock, kBusyTimeoutMs, true)) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = read_marker(ctx, out);
    orvik_head_file::lock_release(ctx->lock);
    return rc;
}

int put_marker(const orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    if (ctx->marker.empty()) return ORVIK_INTEGRITY_OK;
    const std::string text = anchor_text(ctx, kMarkerTag, kMarkerDomain, sequence, hash) + '\n';
    if (text.size() == 1) return ORVIK_INTEGRITY_ERR_CRYPTO;
    return orvik_head_file::overwrite(ctx->marker.c_str(), text.data(), text.size()) ? ORVIK_INTEGRITY_OK
                                                                                     : ORVIK_INTEGRITY_ERR_DATABASE;
}

int judge_end(orvik_integrity_ctx *ctx, const Marker &m, Tail *tail, bool *has_tail, int64_t *first_bad,
              unsigned *mend) {
    *first_bad = 0;
    *mend = kMendNone;
    *has_tail = false;
    int rc = read_tail(ctx, tail);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND)
        return m.kind == MarkerKind::None ? ORVIK_INTEGRITY_ERR_NOT_FOUND : ORVIK_INTEGRITY_ERR_CHAIN_MISSING;
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    *has_tail = true;
    HeadRow h;
    rc = read_head_row(ctx, &h);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    const bool sound_row = h.kind == RowKind::Signed || h.kind == RowKind::Current;
    const bool names_tail = sound_row && tail->hash_ok && h.at.sequence == tail->sequence &&
                            std::memcmp(h.at.hash, tail->hash, kHashLen) == 0;
    auto broken = [first_bad](int64_t at) {
        *first_bad = at;
        return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    };
    // A head row that does not name the newest record: the first record it leaves out, or the newest;
    // one that is gone leaves out what came after the newest.
    auto row_fault = [&]() {
        if (h.kind == RowKind::Missing) return broken(tail->sequence + 1);
        if (sound_row && h.at.sequence > tail->sequence) return broken(tail->sequence + 1);
        if (sound_row && h.at.sequence < tail->sequence) return broken(h.at.sequence + 1);
        return broken(tail->sequence);
    };
    switch (m.kind) {
    case MarkerKind::Current:
        // Never an end older than the marker's, and the record it names must be there as it names it.
        if (tail->sequence < m.at.sequence) return broken(tail->sequence + 1);
        if (tail->sequence == m.at.sequence)
            rc = tail->hash_ok && std::memcmp(tail->hash, m.at.hash, kHashLen) == 0 ? ORVIK_INTEGRITY_OK
                                                                                    : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
        else
            rc = check_hash_at(ctx->db, m.at.sequence, m.at.hash);
        if (rc == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN) return broken(m.at.sequence);
        if (rc != ORVIK_INTEGRITY_OK) return rc;
        // Past it (a process ended between a commit and the marker's write) the head row
        // vouches for the records after it.
        if (!names_tail) return row_fault();
        if (tail->sequence > m.at.sequence) *mend |= kMendMarker;
        if (h.kind == RowKind::Signed) *mend |= kMendHead;
        return ORVIK_INTEGRITY_OK;
    case MarkerKind::Legacy:
        // The earlier version kept its head in the database alone.
        if (h.kind != RowKind::Signed || !names_tail) return row_fault();
        *mend = kMendMarker | kMendHead;
        return ORVIK_INTEGRITY_OK;
    case MarkerKind::Bad: return broken(tail->sequence);
    case MarkerKind::None: break;
    }
    if (h.kind == RowKind::Missing) {
        *mend = kMendAnchor | kMendMarker | kMendHead;
        return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    }
    if (!names_tail) return row_fault();
    // The earlier version crashed between its head's commit and its marker; this version writes
    // the marker before the head row of a chain beyond GENESIS, so only a new chain's first
    // commit stands without one.
    if (h.kind == RowKind::Signed) {
        *mend = kMendMarker | kMendHead;
        return ORVIK_INTEGRITY_OK;
    }
    if (ctx->marker.empty()) return ORVIK_INTEGRITY_OK;
    if (tail->sequence == 1) {
        *mend = kMendMarker;
        return ORVIK_INTEGRITY_OK;
    }
    return broken(tail->sequence);  // the marker was removed
}

int judge_end_read(orvik_integrity_ctx *ctx, const Marker &m, Tail *tail, int64_t *first_bad) {
    bool has_tail = false;
    unsigned mend = 0;
    int rc = judge_end(ctx, m, tail, &has_tail, first_bad, &mend);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND) {
        *first_bad = has_tail ? tail->sequence + 1 : 1;
        rc = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;  // open gave it a head
    }
    return rc;
}

int read_head(orvik_integrity_ctx *ctx, int64_t *out_sequence, uint8_t out_hash[32]) {
    Marker marker;  // before the snapshot, as for a verification
    int rc = read_marker_shared(ctx, &marker);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    ReadSnapshot snap(ctx->db);
    if (!snap) return ORVIK_INTEGRITY_ERR_DATABASE;
    Tail tail;
    int64_t bad = 0;
    rc = judge_end_read(ctx, marker, &tail, &bad);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    *out_sequence = tail.sequence;
    std::memcpy(out_hash, tail.hash, kHashLen);
    return ORVIK_INTEGRITY_OK;
}

}  // namespace orvik_chain
