// auth_perm — operations on the 512-bit permission set that roles, sessions and command
// permissions share. Bits outside 0 to 511 are never touched and test as clear.
#ifndef AUTH_PERM_H
#define AUTH_PERM_H

#include "orvik_auth.h"

#include <cstdint>

void auth_perm_set(orvik_auth_permissions *set, int bit);
void auth_perm_clear(orvik_auth_permissions *set, int bit);
int auth_perm_check(const orvik_auth_permissions *set, int bit);
void auth_perm_merge(orvik_auth_permissions *target, const orvik_auth_permissions *source);
void auth_perm_clear_all(orvik_auth_permissions *set);
// Writes the rights view into bytes 0 to 3, little-endian; the other bytes stay.
void auth_perm_from_u32(orvik_auth_permissions *set, uint32_t value);
uint32_t auth_perm_to_u32(const orvik_auth_permissions *set);

#endif
