// integrity_json — the JSON export of a chain: a growing text buffer, the escaping of texts and
// the hex of blobs, one object per record in sequence order. Prints nothing; every failure is a
// result code.
#include "integrity_json.h"

#include "orvik_integrity_internal.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvik_chain {

namespace {

constexpr const char *kExportRow =
    "SELECT record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE sequence = ?;";

// Growing text buffer of the JSON export; grows to twice its size plus the piece.
class JsonText {
public:
    // Must run before any append, because append grows from cap_ and writes at buf_. The cap must
    // be at least one byte for the terminating NUL; export_json always passes 256 or more.
    bool init(size_t cap) {
        buf_ = static_cast<char *>(std::malloc(cap));
        if (buf_ == nullptr) return false;
        cap_ = cap;
        buf_[0] = '\0';
        return true;
    }
    ~JsonText() { std::free(buf_); }
    // One byte is always kept for the NUL. For example, with cap 256, length 250 and a 20-byte
    // piece, 271 exceeds 256, so the new cap is 256*2+20 = 532. If realloc fails, the old buffer
    // stays owned and the destructor frees it.
    bool append(const char *s, size_t n) {
        if (len_ + n + 1 > cap_) {
            size_t ncap = cap_ * 2 + n;
            if (len_ + n + 1 > ncap) ncap = len_ + n + 1;
            char *nb = static_cast<char *>(std::realloc(buf_, ncap));
            if (nb == nullptr) return false;
            buf_ = nb;
            cap_ = ncap;
        }
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
        return true;
    }
    bool append(const std::string &s) { return append(s.data(), s.size()); }
    // Ownership passes to the caller; buf_ becomes null, so the destructor's free does nothing.
    char *release(size_t *len) {
        char *b = buf_;
        *len = len_;
        buf_ = nullptr;
        return b;
    }

private:
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
};

void json_escape(std::string &out, const char *s, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

// Two lowercase hex digits per byte inside quotes; an empty blob gives "".
void hex_string(std::string &out, const Blob &b) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < b.len; ++i) {
        out.push_back(kHex[b.data[i] >> 4]);
        out.push_back(kHex[b.data[i] & 15]);
    }
    out.push_back('"');
}

}  // namespace

int export_json(orvik_integrity_ctx *ctx, char **out, size_t *out_len) {
    Stmt cs(ctx->db, kCount);
    if (!cs) return ORVIK_INTEGRITY_ERR_DATABASE;
    int crc = cs.step();
    if (crc != SQLITE_ROW && crc != SQLITE_DONE) return ORVIK_INTEGRITY_ERR_DATABASE;
    // An empty result yields a count of zero, which produces the text "[]".
    int64_t count = crc == SQLITE_ROW ? sqlite3_column_int64(cs.get(), 0) : 0;

    JsonText text;
    // The first capacity guesses 512 bytes per record plus 256, so three records start at 1792
    // bytes; the buffer grows later if that is too small.
    size_t cap = crc == SQLITE_ROW ? static_cast<size_t>(count) * 512 + 256 : 256;
    if (!text.init(cap) || !text.append("[", 1)) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::string piece;
    for (int64_t i = 1; i <= count; ++i) {
        Stmt st(ctx->db, kExportRow);
        if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
        sqlite3_bind_int64(st.get(), 1, i);
        // Every sequence from 1 to the count must hold a row; a missing one makes the step return
        // no row, and the export fails with -16.
        if (st.step() != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
        sqlite3_stmt *s = st.get();
        piece.clear();
        // A comma precedes every object but the first, so the array never carries a trailing
        // comma.
        if (i > 1) piece.push_back(',');
        const char *id = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        piece += "{\"record_id\":";
        json_escape(piece, id != nullptr ? id : "", id != nullptr ? std::strlen(id) : 0);
        char num[64];
        if (std::snprintf(num, sizeof num, ",\"sequence\":%lld,\"created_at\":%lld", static_cast<long long>(i),
                          static_cast<long long>(sqlite3_column_int64(s, 5))) < 0)
            return ORVIK_INTEGRITY_ERR_GENERAL;
        piece += num;
        piece += ",\"payload\":";
        Blob payload = column_blob(s, 1);
        const char *ptext = reinterpret_cast<const char *>(payload.data);
        // The payload ends at its first NUL byte, searched no further than the blob's length; a
        // null blob exports as an empty string.
        size_t plen = payload.data != nullptr ? strnlen(ptext, payload.len) : 0;
        json_escape(piece, ptext, plen);
        piece += ",\"prev_hash\":";
        hex_string(piece, column_blob(s, 2));
        piece += ",\"hash\":";
        hex_string(piece, column_blob(s, 3));
        piece += ",\"signature\":";
        hex_string(piece, column_blob(s, 4));
        piece.push_back('}');
        if (!text.append(piece)) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    }
    if (!text.append("]", 1)) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    size_t len = 0;
    *out = text.release(&len);
    if (out_len != nullptr) *out_len = len;
    return ORVIK_INTEGRITY_OK;
}

}  // namespace orvik_chain
