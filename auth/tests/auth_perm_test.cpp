// The 512-bit permission set: bit placement, range limits and the 32-bit rights view.
#include "auth_perm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One bit index and where it must land: byte is bit / 8 and mask is 1 << (bit % 8), so bit 6 gives
// byte 0, mask 0x40, and bit 511 gives byte 63, mask 0x80.
struct BitCase {
    int bit;
    int byte;  // -1: out of range, nothing changes
    uint8_t mask;
};

class PermissionBit : public ::testing::TestWithParam<BitCase> {};

TEST_P(PermissionBit, SetsTestsAndClearsItsOwnByteOnly) {
    const BitCase &c = GetParam();
    orvik_auth_permissions p;
    // Starting from all zeros means a write outside the expected byte shows up in the
    // whole-structure memcmp, not just in the check of the bit itself.
    std::memset(&p, 0, sizeof p);
    auth_perm_set(&p, c.bit);
    orvik_auth_permissions want;
    std::memset(&want, 0, sizeof want);
    if (c.byte >= 0) want.bits[c.byte] = c.mask;
    EXPECT_EQ(std::memcmp(&p, &want, sizeof p), 0);
    EXPECT_EQ(auth_perm_check(&p, c.bit), c.byte >= 0 ? 1 : 0);

    // The clear half starts from all ones, so clearing a neighbouring bit, or any change from an
    // out-of-range index, breaks the comparison.
    std::memset(&p, 0xFF, sizeof p);
    auth_perm_clear(&p, c.bit);
    std::memset(&want, 0xFF, sizeof want);
    if (c.byte >= 0) want.bits[c.byte] = static_cast<uint8_t>(~c.mask);
    EXPECT_EQ(std::memcmp(&p, &want, sizeof p), 0);
    EXPECT_EQ(auth_perm_check(&p, c.bit), 0);
}

// Bits 512, 100000 and -1 lie outside the 512-bit set; each must leave both the zeroed and the
// all-ones set unchanged and check as 0.
INSTANTIATE_TEST_SUITE_P(Bits, PermissionBit,
                         ::testing::Values(BitCase{0, 0, 0x01}, BitCase{6, 0, 0x40}, BitCase{7, 0, 0x80},
                                           BitCase{8, 1, 0x01}, BitCase{32, 4, 0x01}, BitCase{511, 63, 0x80},
                                           BitCase{512, -1, 0}, BitCase{100000, -1, 0}, BitCase{-1, -1, 0}));

// bits[0] is the lowest byte of the view: 0x41 reads as 65, and writing 0x01020304 puts 0x04 into
// bits[0] and 0x01 into bits[3].
TEST(RightsView, LittleEndianFirstFourBytes) {
    orvik_auth_permissions p;
    std::memset(&p, 0, sizeof p);
    p.bits[0] = 0x41;
    EXPECT_EQ(auth_perm_to_u32(&p), 65u);
    p.bits[4] = 0xFF;  // a command bit is not part of the view
    auth_perm_from_u32(&p, 0x01020304u);
    EXPECT_EQ(p.bits[0], 0x04);
    EXPECT_EQ(p.bits[3], 0x01);
    EXPECT_EQ(p.bits[4], 0xFF);
    EXPECT_EQ(auth_perm_to_u32(&p), 0x01020304u);
}

TEST(Merge, OrsEveryByte) {
    orvik_auth_permissions a;
    orvik_auth_permissions b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    auth_perm_set(&a, 1);
    auth_perm_set(&a, 40);
    auth_perm_set(&b, 6);
    auth_perm_set(&b, 511);
    auth_perm_merge(&a, &b);
    // Every bit is checked, so the merge must produce exactly the union of bits 1, 6, 40 and 511
    // and nothing else.
    for (int bit = 0; bit < 512; ++bit) {
        EXPECT_EQ(auth_perm_check(&a, bit), bit == 1 || bit == 6 || bit == 40 || bit == 511 ? 1 : 0) << bit;
    }
    // Clearing all must reach past the first four bytes too, which the 32-bit view cannot see,
    // hence the separate check of bit 511.
    auth_perm_clear_all(&a);
    EXPECT_EQ(auth_perm_to_u32(&a), 0u);
    EXPECT_EQ(auth_perm_check(&a, 511), 0);
}

}  // namespace
