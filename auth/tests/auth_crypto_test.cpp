// Stored password hashes, the tolerant verifier, identifiers, temporary passwords and HMAC.
#include "auth_crypto.h"
#include "orvik_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Two lowercase hex digits per byte, high nibble first: byte 0xA5 gives "a5".
std::string hex(const unsigned char *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::vector<unsigned char> unhex(const std::string &h) {
    std::vector<unsigned char> out;
    // Digits are read two at a time: a trailing odd digit is ignored, and an empty text gives an
    // empty vector.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The key text that PBKDF2 gives for password, salt and count, computed independently.
std::string key_hex(const std::string &pw, const std::string &salt_hex, int iterations) {
    std::vector<unsigned char> salt = unhex(salt_hex);
    unsigned char key[32];
    unsigned char none = 0;
    // An empty salt is passed as a pointer to a dummy byte with length 0, since data() of an empty
    // vector may be null.
    PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), salt.empty() ? &none : salt.data(),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), 32, key);
    return hex(key, 32);
}

// 32 hex digits, that is 16 salt bytes.
const std::string kSalt = "00112233445566778899aabbccddeeff";
// Key of "pw" with kSalt at count 1. The cases that change one other field reuse it, so each fails
// only for that field.
const std::string kKey = key_hex("pw", kSalt, 1);

std::string upper(std::string s) {
    // The cast to unsigned char keeps toupper from receiving a negative char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

struct VerifyCase {
    const char *name;
    std::string stored;
    int want;
};

class VerifyStored : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyStored, AnswersAsExpected) {
    // A malformed stored text answers the same -8 as a wrong password.
    EXPECT_EQ(auth_crypto_password_verify("pw", GetParam().stored.c_str()), GetParam().want);
}

// Two copies of kSalt, 64 hex digits: the longest salt accepted, while 66 digits are refused.
const std::string kSalt64 = kSalt + kSalt;

// Counts from 1 up are accepted, with leading zeros allowed. 0, 100000000, a sign, a blank and a
// value that fits only by wrapping are refused: 18446744073709551617 is 2^64 + 1 and would wrap to
// 1. The key must be exactly 64 hex digits, in either letter case.
INSTANTIATE_TEST_SUITE_P(
    Format, VerifyStored,
    ::testing::Values(VerifyCase{"Valid", "$p2$1$" + kSalt + "$" + kKey, 0},
                      VerifyCase{"UpperCaseHex", "$p2$1$" + upper(kSalt) + "$" + upper(kKey), 0},
                      VerifyCase{"EmptySalt", "$p2$1$$" + key_hex("pw", "", 1), 0},
                      VerifyCase{"SaltOf64Digits", "$p2$2$" + kSalt64 + "$" + key_hex("pw", kSalt64, 2), 0},
                      VerifyCase{"LeadingZeroCount", "$p2$0001$" + kSalt + "$" + kKey, 0},
                      VerifyCase{"WrongPassword", "$p2$1$" + kSalt + "$" + key_hex("other", kSalt, 1), -8},
                      VerifyCase{"Empty", "", -8}, VerifyCase{"OtherPrefix", "$p1$1$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"CountZero", "$p2$0$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"CountAboveMax", "$p2$100000000$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"CountWrapsAround", "$p2$18446744073709551617$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"CountWithSign", "$p2$+1$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"CountWithBlank", "$p2$ 1$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"NegativeCount", "$p2$-1$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"NoCount", "$p2$$" + kSalt + "$" + kKey, -8},
                      VerifyCase{"NoSeparatorAfterCount", "$p2$1", -8},
                      VerifyCase{"NoSeparatorAfterSalt", "$p2$1$" + kSalt, -8},
                      VerifyCase{"OddSalt", "$p2$1$" + kSalt.substr(1) + "$" + kKey, -8},
                      VerifyCase{"SaltOf66Digits", "$p2$1$" + kSalt64 + "ab$" + kKey, -8},
                      VerifyCase{"NonHexSalt", "$p2$1$zz" + kSalt.substr(2) + "$" + kKey, -8},
                      VerifyCase{"KeyOf63Digits", "$p2$1$" + kSalt + "$" + kKey.substr(1), -8},
                      VerifyCase{"KeyOf65Digits", "$p2$1$" + kSalt + "$" + kKey + "0", -8},
                      VerifyCase{"NonHexKey", "$p2$1$" + kSalt + "$" + kKey.substr(0, 63) + "g", -8}),
    [](const ::testing::TestParamInfo<VerifyCase> &info) { return std::string(info.param.name); });

TEST(PasswordHash, FreshSaltEachTimeAndBothVerify) {
    char a[kAuthHashTextSize];
    char b[kAuthHashTextSize];
    ASSERT_EQ(auth_crypto_password_hash("Secret#1", a), 0);
    ASSERT_EQ(auth_crypto_password_hash("Secret#1", b), 0);
    // Equal inputs give different texts, so the salt is drawn fresh for each hash.
    EXPECT_STRNE(a, b);
    // The prefix "$p2$10000$" (10 characters), a salt of 32 hex digits, "$" (1) and a key of 64
    // hex digits make 107.
    EXPECT_EQ(std::strlen(a), 107u);
    EXPECT_EQ(std::string(a).rfind("$p2$10000$", 0), 0u);
    EXPECT_EQ(auth_crypto_password_verify("Secret#1", a), 0);
    EXPECT_EQ(auth_crypto_password_verify("Secret#1", b), 0);
    EXPECT_EQ(auth_crypto_password_verify("Secret#2", a), -8);
}

TEST(PasswordHash, HashesTheBytesUnchanged) {
    // Composed and decomposed forms of the same letter are different passwords.
    char h[kAuthHashTextSize];
    ASSERT_EQ(auth_crypto_password_hash("caf\xc3\xa9", h), 0);
    EXPECT_EQ(auth_crypto_password_verify("caf\xc3\xa9", h), 0);
    EXPECT_EQ(auth_crypto_password_verify("cafe\xcc\x81", h), -8);
}

TEST(PasswordHash, NullArguments) {
    char h[kAuthHashTextSize];
    EXPECT_EQ(auth_crypto_password_hash(nullptr, h), -3);
    EXPECT_EQ(auth_crypto_password_hash("x", nullptr), -3);
    // "$p2$1$$00" is malformed, with a key of two digits, yet the null password answers -3 rather
    // than -8.
    EXPECT_EQ(auth_crypto_password_verify(nullptr, "$p2$1$$00"), -3);
    EXPECT_EQ(auth_crypto_password_verify("x", nullptr), -3);
}

TEST(Identifiers, UuidIsVersion4AndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        char u[kAuthUuidTextSize];
        ASSERT_EQ(auth_crypto_generate_uuid(u), 0);
        std::string s(u);
        ASSERT_EQ(s.size(), 36u);
        // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 groups; every other character must be a
        // lowercase hex digit.
        for (size_t k = 0; k < s.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(s[k], '-');
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(s[k])) &&
                            !std::isupper(static_cast<unsigned char>(s[k])));
            }
        }
        // Position 14 is the version digit. Position 19 is the variant, whose top bits 10 allow
        // only 8, 9, a or b.
        EXPECT_EQ(s[14], '4');
        EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(auth_crypto_generate_uuid(nullptr), -3);
}

TEST(Identifiers, SessionIdIs64LowerHexDigits) {
    char a[kAuthSessionIdTextSize];
    char b[kAuthSessionIdTextSize];
    ASSERT_EQ(auth_crypto_generate_session_id(a), 0);
    ASSERT_EQ(auth_crypto_generate_session_id(b), 0);
    EXPECT_EQ(std::strlen(a), 64u);
    EXPECT_EQ(std::string(a).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(auth_crypto_generate_session_id(nullptr), -3);
}

TEST(TempPassword, BufferSizes) {
    char small[12];
    // Twelve characters plus the NUL is the least accepted: a 12-byte buffer is refused, and a
    // 13-byte one filled with x must come back holding exactly 12 characters.
    EXPECT_EQ(auth_crypto_generate_temp_password(small, sizeof small), -3);
    EXPECT_EQ(auth_crypto_generate_temp_password(nullptr, 13), -3);
    char exact[13];
    std::memset(exact, 'x', sizeof exact);
    ASSERT_EQ(auth_crypto_generate_temp_password(exact, sizeof exact), 0);
    EXPECT_EQ(std::strlen(exact), 12u);
}

TEST(TempPassword, HoldsEveryClassFromItsAlphabet) {
    const std::string upper_set = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    const std::string lower_set = "abcdefghijkmnpqrstuvwxyz";
    const std::string digit_set = "23456789";
    const std::string special_set = "!@#$%^&*";
    for (int i = 0; i < 200; ++i) {
        char pw[16];
        ASSERT_EQ(auth_crypto_generate_temp_password(pw, sizeof pw), 0);
        int u = 0, l = 0, d = 0, s = 0;
        // The sets leave out I, O, l, o, 0 and 1, so any of those in a draw is reported as a
        // failure.
        for (const char *p = pw; *p; ++p) {
            if (upper_set.find(*p) != std::string::npos)
                ++u;
            else if (lower_set.find(*p) != std::string::npos)
                ++l;
            else if (digit_set.find(*p) != std::string::npos)
                ++d;
            else if (special_set.find(*p) != std::string::npos)
                ++s;
            else
                ADD_FAILURE() << "character outside the alphabet in " << pw;
        }
        // At least 2 upper, 2 lower, 3 digits and 2 specials in each of 200 draws from a 16-byte
        // buffer.
        EXPECT_GE(u, 2) << pw;
        EXPECT_GE(l, 2) << pw;
        EXPECT_GE(d, 3) << pw;
        EXPECT_GE(s, 2) << pw;
    }
}

struct LengthCase {
    size_t length;
    size_t size;
    int want;
};

class PasswordLength : public ::testing::TestWithParam<LengthCase> {};

// Any length the policy may ask for, from twelve up, every class drawn; a buffer without room for
// the NUL is refused.
TEST_P(PasswordLength, IsDrawnWholeOrRefused) {
    const LengthCase &c = GetParam();
    // The vector has one spare byte beyond the size passed, so an overlong write stays in memory
    // and the length check then catches it.
    std::vector<char> out(c.size + 1, 'x');
    ASSERT_EQ(auth_crypto_generate_password(out.data(), c.size, c.length), c.want);
    if (c.want != 0) return;
    const std::string pw = out.data();
    EXPECT_EQ(pw.size(), c.length);
    EXPECT_EQ(pw.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789!@#$%^&*"),
              std::string::npos)
        << pw;
    EXPECT_NE(pw.find_first_of("23456789"), std::string::npos) << pw;
    EXPECT_NE(pw.find_first_of("!@#$%^&*"), std::string::npos) << pw;
}

// Lengths 12 to 128 succeed when size is length + 1. 11 and 129 fall outside that range, and
// length 20 in a 20-byte buffer leaves no room for the NUL.
INSTANTIATE_TEST_SUITE_P(Lengths, PasswordLength,
                         ::testing::Values(LengthCase{12, 13, 0}, LengthCase{40, 41, 0}, LengthCase{128, 129, 0},
                                           LengthCase{11, 20, -3}, LengthCase{129, 200, -3}, LengthCase{20, 20, -3}));

// Two draws of a length that fits the policy's longest minimum are never the same password.
TEST(TempPassword, DrawsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        char pw[13];
        ASSERT_EQ(auth_crypto_generate_password(pw, sizeof pw, 12), 0);
        seen.insert(pw);
    }
    // Any repeat among the 200 draws fails.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Hmac, KnownVectorAndArguments) {
    // RFC 4231, test case 2.
    const char *key = "Jefe";
    const char *data = "what do ya want for nothing?";
    char out[65];
    ASSERT_EQ(auth_crypto_hmac_sha256_hex(data, std::strlen(data), key, std::strlen(key), out), 0);
    EXPECT_STREQ(out, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Null data, key or output each answers -3, even with a length of 0.
    EXPECT_EQ(auth_crypto_hmac_sha256_hex(nullptr, 0, key, 4, out), -3);
    EXPECT_EQ(auth_crypto_hmac_sha256_hex(data, 1, nullptr, 0, out), -3);
    EXPECT_EQ(auth_crypto_hmac_sha256_hex(data, 1, key, 4, nullptr), -3);
}

TEST(RandomBytes, RejectsEmptyRequests) {
    unsigned char b[4];
    EXPECT_EQ(auth_crypto_random_bytes(nullptr, 4), -3);
    // A zero-length request is refused like a null buffer, not treated as a no-op.
    EXPECT_EQ(auth_crypto_random_bytes(b, 0), -3);
    EXPECT_EQ(auth_crypto_random_bytes(b, sizeof b), 0);
}

}  // namespace
