// integrity_keys — the chain's keys: the key file read or made at open, the public key in DER, the
// signatures of records and the head key derived from the private one. Prints nothing; every
// failure is a result code.
#ifndef ORVIK_INTEGRITY_KEYS_H
#define ORVIK_INTEGRITY_KEYS_H

#include "orvik_integrity_internal.h"

#include <mbedtls/pk.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace orvik_chain {

constexpr size_t kPubDerBufLen = 256;

// A DER SubjectPublicKeyInfo in fixed storage, so that no export has to allocate for it.
struct PubDer {
    unsigned char buf[kPubDerBufLen];
    size_t len = 0;
    // The writer fills the buffer from its end.
    const unsigned char *data() const { return buf + sizeof buf - len; }
    size_t size() const { return len; }
};

// Writes the public half of key as DER into out; answers its length or 0 on failure.
size_t write_pub_der(mbedtls_pk_context *key, PubDer &out);

// Overwrites n bytes at p with zeros, a step the compiler may not leave out.
void secure_zero(void *p, size_t n);

// Whether sig is the key's signature of hash; false for a missing signature.
bool verify_sig(mbedtls_pk_context *key, const uint8_t *hash, const Blob &sig);

// Signs hash with the chain's key; ORVIK_INTEGRITY_OK or ORVIK_INTEGRITY_ERR_CRYPTO.
int sign_hash(orvik_integrity_ctx *ctx, const uint8_t *hash, uint8_t *sig, size_t *sig_len);

// HMAC-SHA256 under key (32 bytes) over the parts in order.
bool hmac(const uint8_t *key, std::initializer_list<std::pair<const void *, size_t>> parts, uint8_t out[kHashLen]);

// Loads the key file, or makes it when it is missing and the chain holds no records; then the
// public key and the head key. ORVIK_INTEGRITY_OK, or ORVIK_INTEGRITY_ERR_KEY_FILE,
// ORVIK_INTEGRITY_ERR_DATABASE or ORVIK_INTEGRITY_ERR_CRYPTO.
int key_load_or_generate(orvik_integrity_ctx *ctx);

// A chain's oldest record whose hash is sound but whose signature is not the loaded key's was
// made with another key: sealing with this one would fork the chain's signer. -34 then.
int check_key(orvik_integrity_ctx *ctx);

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_KEYS_H
