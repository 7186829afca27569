// auth_perm — bit n lives in byte n / 8 under the mask 1 << (n % 8).
#include "auth_perm.h"

#include <cstring>

namespace {

// Every public operation checks this before indexing, so bits[bit / 8] stays inside the array; a
// negative bit is refused here because its quotient and remainder would also be negative.
bool in_range(int bit) { return bit >= 0 && bit < ORVIK_AUTH_PERMISSION_BITS; }

// Example: bit 13 lies in byte 13 / 8 = 1 under mask 1 << 5 = 0x20.
uint8_t mask(int bit) { return static_cast<uint8_t>(1u << (bit % 8)); }

}  // namespace

void auth_perm_set(orvik_auth_permissions *set, int bit) {
    if (set != nullptr && in_range(bit)) set->bits[bit / 8] |= mask(bit);
}

void auth_perm_clear(orvik_auth_permissions *set, int bit) {
    if (set != nullptr && in_range(bit)) set->bits[bit / 8] &= static_cast<uint8_t>(~mask(bit));
}

int auth_perm_check(const orvik_auth_permissions *set, int bit) {
    if (set == nullptr || !in_range(bit)) return 0;
    return (set->bits[bit / 8] & mask(bit)) != 0 ? 1 : 0;
}

void auth_perm_merge(orvik_auth_permissions *target, const orvik_auth_permissions *source) {
    if (target == nullptr || source == nullptr) return;
    // Union only: a bit set in target stays set whatever source holds.
    for (int i = 0; i < ORVIK_AUTH_PERMISSION_BYTES; ++i) target->bits[i] |= source->bits[i];
}

void auth_perm_clear_all(orvik_auth_permissions *set) {
    if (set != nullptr) std::memset(set->bits, 0, sizeof set->bits);
}

void auth_perm_from_u32(orvik_auth_permissions *set, uint32_t value) {
    if (set == nullptr) return;
    // Bit n of value lands on permission bit n, so auth_perm_check agrees with the u32 view for
    // bits 0 to 31; 0x0102 gives bytes[0] = 0x02, bytes[1] = 0x01.
    for (int i = 0; i < 4; ++i) set->bits[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t auth_perm_to_u32(const orvik_auth_permissions *set) {
    if (set == nullptr) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(set->bits[i]) << (8 * i);
    return v;
}
