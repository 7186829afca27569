// Tests of the canonical texts, the escaping rule and the CSV fields.
#include "audit_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Escapes one text into a new buffer and returns a copy. buf.data may still be null when nothing
// was appended, as in the empty case, so it is read as "". The copy is made before audit_buf_free
// releases the storage.
std::string escaped(const char *text) {
    audit_buf buf;
    EXPECT_EQ(audit_json_escape_append(buf, text), 0);
    std::string s = buf.data != nullptr ? buf.data : "";
    audit_buf_free(buf);
    return s;
}

// name becomes the generated test name through the lambda of the instantiation, so it may hold
// only letters, digits and underscores.
struct EscapeCase {
    const char *name;
    const char *text;
    const char *want;
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

// Comparing std::string values makes a failure print both texts in full.
TEST_P(JsonEscape, FollowsTheEscapingTable) { EXPECT_EQ(escaped(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Bytes, JsonEscape,
                         ::testing::Values(EscapeCase{"quote", "a\"b", "a\\\"b"},
                                           EscapeCase{"backslash", "a\\b", "a\\\\b"},
                                           EscapeCase{"namedControls", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
                                           EscapeCase{"byte1", "\x01", "\\u0001"},
                                           EscapeCase{"byte11", "\x0b", "\\u000b"},
                                           EscapeCase{"byte31", "\x1f", "\\u001f"}, EscapeCase{"del", "\x7f", "\x7f"},
                                           EscapeCase{"chinese", "审计", "审计"}, EscapeCase{"solidus", "a/b", "a/b"},
                                           EscapeCase{"empty", "", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// A null text is accepted, returns 0 and leaves the buffer empty.
TEST(JsonEscape, NullAppendsNothing) {
    audit_buf buf;
    EXPECT_EQ(audit_json_escape_append(buf, nullptr), 0);
    EXPECT_EQ(buf.len, 0u);
    audit_buf_free(buf);
}

// Takes over a text allocated by a builder and frees it with std::free. A null result fails the
// test but still yields "", so the comparison that follows can run.
std::string take(char *text) {
    EXPECT_NE(text, nullptr);
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

// Zero-initialising the input leaves every other text pointer null and outcome 0. The builder
// writes these as null and 0, with a fixed member order and no white space.
TEST(CanonicalText, EventWritesNullForAbsentTexts) {
    orvik_audit_event_input in{};
    in.username = "admin";
    in.action = "LOGIN";
    in.event_type = 1;
    EXPECT_EQ(take(audit_build_event_payload("EVT-7", 1700000000, &in)),
              "{\"kind\":\"audit_event\",\"record_id\":\"EVT-7\",\"timestamp\":1700000000,\"username\":\"admin\","
              "\"user_id\":null,\"event_type\":1,\"action\":\"LOGIN\",\"target\":null,\"old_value\":null,"
              "\"new_value\":null,\"reason\":null,\"details\":null,\"machine\":null,\"ip_address\":null,"
              "\"session_id\":null,\"outcome\":0}");
}

// An empty old_value must come out as "" and a missing reason as null, so the two stay distinct.
// Negative numbers keep their minus sign. The tail check proves that outcome is the last member
// and that the object closes right after it.
TEST(CanonicalText, EventTellsEmptyFromNullAndKeepsNegativeNumbers) {
    orvik_audit_event_input in{};
    in.username = "u\"1";
    in.action = "A";
    in.old_value = "";
    in.new_value = "x";
    in.event_type = -3;
    in.outcome = -1;
    std::string text = take(audit_build_event_payload("EVT-1", -5, &in));
    EXPECT_NE(text.find("\"username\":\"u\\\"1\""), std::string::npos);
    EXPECT_NE(text.find("\"old_value\":\"\",\"new_value\":\"x\",\"reason\":null"), std::string::npos);
    EXPECT_NE(text.find("\"timestamp\":-5"), std::string::npos);
    EXPECT_NE(text.find("\"event_type\":-3"), std::string::npos);
    const std::string tail = ",\"outcome\":-1}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The initialiser fills username, user_id, meaning, reason and attested_method in that order, as
// the expected text shows. The empty reason is written as "" and the null user_id as null.
TEST(CanonicalText, Signature) {
    orvik_audit_signature_input in{"qa", nullptr, "approved", "", "password"};
    EXPECT_EQ(take(audit_build_sig_payload("SIG-2", "EVT-9", 42, &in)),
              "{\"kind\":\"electronic_signature\",\"record_id\":\"SIG-2\",\"event_record_id\":\"EVT-9\","
              "\"signed_at\":42,\"username\":\"qa\",\"user_id\":null,\"meaning\":\"approved\",\"reason\":\"\","
              "\"attested_method\":\"password\"}");
}

// A missing record id, a missing event record id or a missing input gives no text at all rather
// than a partial one.
TEST(CanonicalText, NullArgumentsGiveNoText) {
    orvik_audit_event_input ev{};
    orvik_audit_signature_input sig{};
    EXPECT_EQ(audit_build_event_payload(nullptr, 1, &ev), nullptr);
    EXPECT_EQ(audit_build_event_payload("EVT-1", 1, nullptr), nullptr);
    EXPECT_EQ(audit_build_sig_payload("SIG-1", nullptr, 1, &sig), nullptr);
    EXPECT_EQ(audit_build_sig_payload("SIG-1", "EVT-1", 1, nullptr), nullptr);
}

// Unlike the canonical text, the export form starts with id and ends with signature_count.
// username is never set here yet comes out as "", while the empty user_id comes out as null.
// Required texts are therefore always strings, and empty optional ones become null.
TEST(ExportObject, EmptyOptionalTextsAreNullExceptTheRequiredOnes) {
    audit_export_row ev;
    ev.id = 3;
    ev.record_id = "EVT-3";
    ev.timestamp = 10;
    ev.user_id = "";
    ev.event_type = 2;
    ev.action = "X";
    ev.machine = "pc";
    ev.details = "d\n";
    ev.outcome = 1;
    ev.signature_count = 4;
    audit_buf buf;
    ASSERT_EQ(audit_json_append_event(buf, &ev), 0);
    EXPECT_STREQ(buf.data,
                 "{\"id\":3,\"record_id\":\"EVT-3\",\"timestamp\":10,\"username\":\"\",\"user_id\":null,"
                 "\"event_type\":2,\"action\":\"X\",\"target\":null,\"old_value\":null,\"new_value\":null,"
                 "\"reason\":null,\"details\":\"d\\n\",\"machine\":\"pc\",\"ip_address\":null,\"session_id\":null,"
                 "\"outcome\":1,\"signature_count\":4}");
    // A null row is refused with -1.
    EXPECT_EQ(audit_json_append_event(buf, nullptr), -1);
    audit_buf_free(buf);
}

struct CsvCase {
    const char *name;
    const char *text;
    const char *want;
};

class CsvField : public ::testing::TestWithParam<CsvCase> {};

// null and empty inputs must both leave buf.data holding nothing, so a null data is read as "".
TEST_P(CsvField, QuotesOnlyWhatNeedsIt) {
    audit_buf buf;
    ASSERT_EQ(audit_csv_append_field(buf, GetParam().text), 0);
    EXPECT_EQ(std::string(buf.data != nullptr ? buf.data : ""), GetParam().want);
    audit_buf_free(buf);
}

// A field is quoted only when it holds a comma, quote, line feed or carriage return, or when it
// starts with a formula character; inner quotes are doubled. Leading blanks and an '=' after the
// first byte stay bare. For example, =SUM(A1) becomes "'=SUM(A1)".
INSTANTIATE_TEST_SUITE_P(
    Fields, CsvField,
    ::testing::Values(CsvCase{"null", nullptr, ""}, CsvCase{"empty", "", ""}, CsvCase{"plain", "plain", "plain"},
                      CsvCase{"comma", "a,b", "\"a,b\""}, CsvCase{"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCase{"lineFeed", "one\ntwo", "\"one\ntwo\""}, CsvCase{"carriageReturn", "a\rb", "\"a\rb\""},
                      CsvCase{"blanks", "  ", "  "}, CsvCase{"chinese", "登录", "登录"},
                      CsvCase{"inlineEquals", "a=b", "a=b"},
                      // A leading formula character is neutralised with an apostrophe inside quotes.
                      CsvCase{"formulaEquals", "=SUM(A1)", "\"'=SUM(A1)\""}, CsvCase{"formulaPlus", "+1", "\"'+1\""},
                      CsvCase{"formulaMinus", "-2", "\"'-2\""}, CsvCase{"formulaAt", "@cmd", "\"'@cmd\""},
                      CsvCase{"formulaTab", "\tx", "\"'\tx\""}, CsvCase{"formulaCr", "\rx", "\"'\rx\""},
                      CsvCase{"formulaWithQuote", "=\"a\",b", "\"'=\"\"a\"\",b\""}),
    [](const auto &info) { return std::string(info.param.name); });

// The first append sets capacity 512. Adding 10000 bytes makes len 10002, and the buffer doubles
// until it holds that: 512, 1024, 2048, 4096 and 8192 are too small, so it stops at 16384.
TEST(TextBuffer, GrowsByDoublingAndKeepsTheWholeText) {
    audit_buf buf;
    ASSERT_EQ(audit_buf_append_raw(buf, "ab"), 0);
    EXPECT_EQ(buf.cap, 512u);
    std::string big(10000, 'x');
    ASSERT_EQ(audit_json_escape_append(buf, big.c_str()), 0);
    EXPECT_EQ(buf.len, 10002u);
    EXPECT_EQ(buf.cap, 16384u);
    EXPECT_EQ(std::string(buf.data), "ab" + big);
    audit_buf_free(buf);
}

// 511 formatted bytes are accepted, and 512 bytes (511 plus '!') are refused with -1. The refused
// piece leaves the earlier 511 bytes untouched.
TEST(TextBuffer, FormattedPieceOver511BytesIsRefused) {
    audit_buf buf;
    std::string piece(511, 'y');
    ASSERT_EQ(audit_buf_appendf(buf, "%s", piece.c_str()), 0);
    EXPECT_EQ(audit_buf_appendf(buf, "%s!", piece.c_str()), -1);
    EXPECT_EQ(buf.len, 511u);
    audit_buf_free(buf);
}

}  // namespace

// --- reading a canonical text back ------------------------------------------------------------

// An event input that uses every escape the builder writes, a NULL and an empty text.
orvik_audit_event_input awkward_event() {
    // Every other text pointer stays null, so the read-back must also return null for those
    // members rather than "".
    orvik_audit_event_input in{};
    in.username = "张三";
    in.user_id = "";
    in.event_type = -2147483647 - 1;
    in.action = "LOGIN";
    in.target = "a\"b\\c/d";
    in.old_value = "\b\t\n\f\r\x01\x1f\x7f";
    // A text that is itself JSON must come back as the same string, not as nested structure.
    in.details = "{\"nested\":[1,2]}";
    // Surrounding blanks must survive the round trip exactly.
    in.machine = "  pc  ";
    in.outcome = 2147483647;
    return in;
}

// True when both are null, or when neither is null and the bytes match. A null and an empty text
// therefore count as different.
bool same_text(const char *a, const char *b) {
    return (a == nullptr) == (b == nullptr) && (a == nullptr || std::string(a) == b);
}

TEST(ReadBack, EventTextGivesBackTheInputThatSealedIt) {
    orvik_audit_event_input in = awkward_event();
    std::string text = take(audit_build_event_payload("EVT-42", -5, &in));
    audit_sealed_event ev;
    // The length is passed explicitly, so the reader is bounded by text.size() rather than by a
    // terminator.
    ASSERT_EQ(audit_read_event_payload(text.data(), text.size(), &ev), 0);
    EXPECT_STREQ(ev.record_id, "EVT-42");
    EXPECT_EQ(ev.timestamp, -5);
    const orvik_audit_event_input &got = ev.input;
    EXPECT_EQ(got.event_type, in.event_type);
    EXPECT_EQ(got.outcome, in.outcome);
    // Both arrays list the eleven text members in the same order, so the index in a failure
    // message names the same field in each.
    const char *want[] = {in.username, in.user_id, in.action,  in.target,     in.old_value, in.new_value,
                          in.reason,   in.details, in.machine, in.ip_address, in.session_id};
    const char *have[] = {got.username, got.user_id, got.action,  got.target,     got.old_value, got.new_value,
                          got.reason,   got.details, got.machine, got.ip_address, got.session_id};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_TRUE(same_text(want[i], have[i])) << "text " << i;
}

TEST(ReadBack, SignatureTextGivesBackTheInputThatSealedIt) {
    orvik_audit_signature_input in{"qa", nullptr, "approved \"as is\"", "", "password"};
    std::string text = take(audit_build_sig_payload("SIG-3", "EVT-9", 1700000000, &in));
    audit_sealed_signature sig;
    ASSERT_EQ(audit_read_sig_payload(text.data(), text.size(), &sig), 0);
    EXPECT_STREQ(sig.record_id, "SIG-3");
    EXPECT_STREQ(sig.event_record_id, "EVT-9");
    EXPECT_EQ(sig.signed_at, 1700000000);
    EXPECT_STREQ(sig.input.username, "qa");
    EXPECT_EQ(sig.input.user_id, nullptr);
    EXPECT_STREQ(sig.input.meaning, "approved \"as is\"");
    EXPECT_STREQ(sig.input.reason, "");
    EXPECT_STREQ(sig.input.attested_method, "password");
    // An event text is not a signature text, nor the other way round.
    audit_sealed_event ev;
    // A signature text given to the event reader fails with -2, the same result the NotCanonical
    // cases expect for any text the builder did not write.
    EXPECT_EQ(audit_read_event_payload(text.data(), text.size(), &ev), -2);
}

// Texts that no write of this library seals: each is an event text changed in one place.
struct NotCanonicalCase {
    const char *name;
    const char *from;  // replaced once in the canonical text of a plain event
    const char *to;
};

class NotCanonical : public ::testing::TestWithParam<NotCanonicalCase> {};

// action "LOG/IN" and details "x" are set so that the solidus and "\"x\"" cases find their target.
// outcome 0 makes the text end in "0}".
TEST_P(NotCanonical, IsNotReadBack) {
    orvik_audit_event_input in{};
    in.username = "admin";
    in.action = "LOG/IN";
    in.event_type = 1;
    in.details = "x";
    std::string text = take(audit_build_event_payload("EVT-7", 1700000000, &in));
    const NotCanonicalCase &c = GetParam();
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::strlen(c.from), c.to);
    audit_sealed_event ev;
    // Every changed text must be refused with -2. The reader accepts only the exact bytes the
    // builder writes, not merely any JSON with the same values.
    EXPECT_EQ(audit_read_event_payload(text.data(), text.size(), &ev), -2) << text;
}

// The variants cover extra white space, escapes the builder never writes, raw control bytes,
// numbers in another spelling or out of range, a wrong value type, the wrong kind, reordered,
// missing or extra members, and a cut or overlong ending.
INSTANTIATE_TEST_SUITE_P(Variants, NotCanonical,
                         ::testing::Values(NotCanonicalCase{"whiteSpace", "\"timestamp\":", "\"timestamp\": "},
                                           NotCanonicalCase{"escapedSolidus", "LOG/IN", "LOG\\/IN"},
                                           NotCanonicalCase{"unicodeEscapeOfALetter", "\"x\"", "\"\\u0078\""},
                                           NotCanonicalCase{"nulByte", "\"x\"", "\"\\u0000\""},
                                           NotCanonicalCase{"rawControlByte", "\"x\"", "\"\t\""},
                                           NotCanonicalCase{"leadingZero", "\"event_type\":1", "\"event_type\":01"},
                                           NotCanonicalCase{"minusZero", "\"outcome\":0", "\"outcome\":-0"},
                                           NotCanonicalCase{"beyond32Bits", "\"outcome\":0", "\"outcome\":4294967296"},
                                           NotCanonicalCase{"beyond64Bits", "1700000000", "17000000000000000000000"},
                                           NotCanonicalCase{"textForNumber", "\"outcome\":0", "\"outcome\":\"0\""},
                                           NotCanonicalCase{"numberForText", "\"details\":\"x\"", "\"details\":5"},
                                           NotCanonicalCase{"otherKind", "audit_event", "electronic_signature"},
                                           NotCanonicalCase{"keysSwapped", "\"user_id\":null,\"event_type\":1",
                                                            "\"event_type\":1,\"user_id\":null"},
                                           NotCanonicalCase{"memberMissing", "\"machine\":null,", ""},
                                           NotCanonicalCase{"memberAdded", "\"outcome\"", "\"extra\":null,\"outcome\""},
                                           NotCanonicalCase{"unterminatedString", "0}", "0,\"k\":\"abc"},
                                           NotCanonicalCase{"trailingBytes", "0}", "0}}"},
                                           NotCanonicalCase{"truncated", "0}", "0"}),
                         [](const auto &info) { return std::string(info.param.name); });
