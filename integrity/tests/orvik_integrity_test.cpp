// Tests of the signed hash chain through its public interface, with the chain database tampered
// with directly where a fault has to be planted.
#include "file_bytes.h"
#include "child_processes.h"
#include "legacy_chain.h"
#include "orvik_integrity.h"

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/integrity-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        db_ = (dir_ / "chain.db").string();
        key_ = (dir_ / "chain.key").string();
    }
    void TearDown() override {
        orvik_integrity_close(ctx_);
        fs::remove_all(dir_);
    }

    void open_chain() { ASSERT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &ctx_), ORVIK_INTEGRITY_OK); }
    void reopen() {
        orvik_integrity_close(ctx_);
        ctx_ = nullptr;
        open_chain();
    }
    int write(const std::string &id, const std::string &payload) {
        orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>(payload.data()), payload.size()};
        return orvik_integrity_write(ctx_, &in);
    }
    int64_t count() {
        int64_t total = 0, bad = 0;
        orvik_integrity_verify_chain(ctx_, &total, &bad);
        return total;
    }
    // Runs one statement on a second connection to the chain database.
    void sql(const std::string &stmt) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char *err = nullptr;
        int rc = sqlite3_exec(db, stmt.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
    std::vector<uint8_t> pubkey() {
        uint8_t *der = nullptr;
        size_t len = 0;
        EXPECT_EQ(orvik_integrity_export_pubkey(ctx_, &der, &len), ORVIK_INTEGRITY_OK);
        std::vector<uint8_t> v(der, der + len);
        std::free(der);
        return v;
    }

    fs::path dir_;
    std::string db_, key_;
    orvik_integrity_ctx *ctx_ = nullptr;
};

TEST_F(ChainTest, NewChainHoldsGenesisAndOwnerOnlyKey) {
    open_chain();
    orvik_integrity_record rec;
    ASSERT_EQ(orvik_integrity_read(ctx_, nullptr, 1, &rec), ORVIK_INTEGRITY_OK);
    EXPECT_STREQ(rec.record_id, "GENESIS");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec.payload), rec.payload_len), "[GENESIS]");
    EXPECT_EQ(rec.payload[rec.payload_len], 0);
    EXPECT_EQ(std::vector<uint8_t>(rec.prev_hash, rec.prev_hash + 32), std::vector<uint8_t>(32, 0));
    EXPECT_GT(rec.signature_len, 0u);
    EXPECT_LE(rec.signature_len, 72u);
    orvik_integrity_record_free(&rec);
    EXPECT_EQ(rec.payload, nullptr);
    EXPECT_EQ(rec.payload_len, 0u);

    int64_t total = -1, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(bad, 0);

    struct stat st {};
    ASSERT_EQ(stat(key_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string pem = read_file(key_);
    EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(pem.find('\0'), std::string::npos);
    EXPECT_EQ(pubkey().size(), 91u);
}

TEST_F(ChainTest, ReopenKeepsKeyAndChain) {
    open_chain();
    std::vector<uint8_t> first = pubkey();
    std::string pem = read_file(key_);
    ASSERT_EQ(write("a", "alpha"), ORVIK_INTEGRITY_OK);
    reopen();
    EXPECT_EQ(pubkey(), first);
    EXPECT_EQ(read_file(key_), pem);
    ASSERT_EQ(write("b", "beta"), ORVIK_INTEGRITY_OK);
    int64_t total = 0, bad = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 3);
}

TEST_F(ChainTest, NullArgumentsAnswerInvalid) {
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(nullptr, key_.c_str(), &c), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), nullptr, &c), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_write(nullptr, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_verify_chain(nullptr, nullptr, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    char *json = nullptr;
    EXPECT_EQ(orvik_integrity_export_json(nullptr, &json, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_export_pubkey(nullptr, nullptr, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    orvik_integrity_close(nullptr);
    orvik_integrity_record_free(nullptr);
    EXPECT_FALSE(fs::exists(key_));
}

struct LimitCase {
    const char *name;
    size_t id_len;
    size_t payload_len;
    int want;
};

class WriteLimits : public ChainTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(WriteLimits, AnswersAsSpecified) {
    open_chain();
    const LimitCase &c = GetParam();
    std::string id(c.id_len, 'i');
    std::string payload(c.payload_len, 'p');
    EXPECT_EQ(write(id, payload), c.want);
    EXPECT_EQ(count(), c.want == 0 ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Limits, WriteLimits,
                         ::testing::Values(LimitCase{"id63", 63, 10, 0}, LimitCase{"id64", 64, 10, -2},
                                           LimitCase{"idEmpty", 0, 10, -2}, LimitCase{"payloadMax", 5, 65536, 0},
                                           LimitCase{"payloadOver", 5, 65537, -2}, LimitCase{"payloadEmpty", 5, 0, -2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChainTest, NullRecordFieldsAnswerInvalid) {
    open_chain();
    const uint8_t byte = 1;
    orvik_integrity_record_input noid{nullptr, &byte, 1};
    orvik_integrity_record_input nopayload{"x", nullptr, 1};
    EXPECT_EQ(orvik_integrity_write(ctx_, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_write(ctx_, &noid), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_write(ctx_, &nopayload), ORVIK_INTEGRITY_ERR_INVALID_ARG);
}

TEST_F(ChainTest, DuplicateIdLeavesChainUnchanged) {
    open_chain();
    ASSERT_EQ(write("dup", "one"), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(write("dup", "two"), ORVIK_INTEGRITY_ERR_DUPLICATE_ID);
    EXPECT_EQ(write("GENESIS", "again"), ORVIK_INTEGRITY_ERR_DUPLICATE_ID);
    EXPECT_EQ(count(), 2);
    ASSERT_EQ(write("next", "three"), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(count(), 3);
}

TEST_F(ChainTest, ReadChecksRecordAndLink) {
    open_chain();
    ASSERT_EQ(write("r2", "two"), ORVIK_INTEGRITY_OK);
    ASSERT_EQ(write("r3", "three"), ORVIK_INTEGRITY_OK);
    orvik_integrity_record rec;
    ASSERT_EQ(orvik_integrity_read(ctx_, "r3", 0, &rec), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(rec.sequence, 3);
    EXPECT_STREQ(reinterpret_cast<char *>(rec.payload), "three");
    orvik_integrity_record prev;
    ASSERT_EQ(orvik_integrity_read(ctx_, nullptr, 2, &prev), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(0, std::memcmp(prev.hash, rec.prev_hash, 32));
    orvik_integrity_record_free(&rec);
    orvik_integrity_record_free(&prev);

    EXPECT_EQ(orvik_integrity_read(ctx_, "unknown", 0, &rec), ORVIK_INTEGRITY_ERR_NOT_FOUND);
    EXPECT_EQ(orvik_integrity_read(ctx_, nullptr, 0, &rec), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_read(ctx_, nullptr, -4, &rec), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_read(ctx_, nullptr, 99, &rec), ORVIK_INTEGRITY_ERR_NOT_FOUND);
    EXPECT_EQ(orvik_integrity_read(ctx_, nullptr, 1, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);

    // A changed prev_hash of the first record no longer matches its hash; record 2 still links to
    // the unchanged hash of record 1.
    sql("UPDATE integrity_records SET prev_hash = randomblob(32) WHERE sequence = 1;");
    EXPECT_EQ(orvik_integrity_read(ctx_, nullptr, 1, &rec), ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID);
    orvik_integrity_record_free(&rec);
    EXPECT_EQ(orvik_integrity_read(ctx_, "r2", 0, &rec), ORVIK_INTEGRITY_OK);
    orvik_integrity_record_free(&rec);
}

// The record ids and payloads a cursor gives, in its order, until it answers other than 0.
std::vector<std::pair<std::string, std::string>> walk(orvik_integrity_cursor *cursor, int *last) {
    std::vector<std::pair<std::string, std::string>> seen;
    orvik_integrity_record rec;
    while ((*last = orvik_integrity_cursor_next(cursor, &rec)) == ORVIK_INTEGRITY_OK) {
        seen.emplace_back(rec.record_id, std::string(reinterpret_cast<char *>(rec.payload), rec.payload_len));
        orvik_integrity_record_free(&rec);
    }
    return seen;
}

TEST_F(ChainTest, CursorGivesRecordsAfterGenesisInEitherOrder) {
    open_chain();
    ASSERT_EQ(write("m-b", "two"), ORVIK_INTEGRITY_OK);
    ASSERT_EQ(write("m-a", "three"), ORVIK_INTEGRITY_OK);
    ASSERT_EQ(write("m-c", "four"), ORVIK_INTEGRITY_OK);
    using Seen = std::vector<std::pair<std::string, std::string>>;
    const struct {
        int order;
        Seen want;
    } cases[] = {
        {ORVIK_INTEGRITY_NEWEST_FIRST, {{"m-c", "four"}, {"m-a", "three"}, {"m-b", "two"}}},
        {ORVIK_INTEGRITY_BY_RECORD_ID, {{"m-a", "three"}, {"m-b", "two"}, {"m-c", "four"}}},
    };
    for (const auto &c : cases) {
        orvik_integrity_cursor *cursor = nullptr;
        ASSERT_EQ(orvik_integrity_cursor_open(ctx_, c.order, &cursor), ORVIK_INTEGRITY_OK);
        int last = 0;
        EXPECT_EQ(walk(cursor, &last), c.want) << "order " << c.order;
        EXPECT_EQ(last, ORVIK_INTEGRITY_ERR_NOT_FOUND);
        orvik_integrity_cursor_close(cursor);
    }
    // The sequence and the seal come with the record, as read does.
    orvik_integrity_cursor *cursor = nullptr;
    ASSERT_EQ(orvik_integrity_cursor_open(ctx_, ORVIK_INTEGRITY_NEWEST_FIRST, &cursor), ORVIK_INTEGRITY_OK);
    orvik_integrity_record listed, read;
    ASSERT_EQ(orvik_integrity_cursor_next(cursor, &listed), ORVIK_INTEGRITY_OK);
    orvik_integrity_cursor_close(cursor);
    ASSERT_EQ(orvik_integrity_read(ctx_, "m-c", 0, &read), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(listed.sequence, 4);
    EXPECT_EQ(listed.created_at, read.created_at);
    EXPECT_EQ(0, std::memcmp(listed.hash, read.hash, 32));
    EXPECT_EQ(0, std::memcmp(listed.prev_hash, read.prev_hash, 32));
    EXPECT_EQ(listed.signature_len, read.signature_len);
    orvik_integrity_record_free(&listed);
    orvik_integrity_record_free(&read);
}

TEST_F(ChainTest, CursorOfNewChainIsEmpty) {
    open_chain();
    orvik_integrity_cursor *cursor = nullptr;
    ASSERT_EQ(orvik_integrity_cursor_open(ctx_, ORVIK_INTEGRITY_BY_RECORD_ID, &cursor), ORVIK_INTEGRITY_OK);
    orvik_integrity_record rec;
    EXPECT_EQ(orvik_integrity_cursor_next(cursor, &rec), ORVIK_INTEGRITY_ERR_NOT_FOUND);
    EXPECT_EQ(rec.payload, nullptr);
    orvik_integrity_cursor_close(cursor);
}

TEST_F(ChainTest, CursorReadsTamperedRecordsAsStored) {
    open_chain();
    ASSERT_EQ(write("m-1", "sealed"), ORVIK_INTEGRITY_OK);
    sql("UPDATE integrity_records SET payload = CAST('changed' AS BLOB) WHERE record_id = 'm-1';");
    orvik_integrity_cursor *cursor = nullptr;
    ASSERT_EQ(orvik_integrity_cursor_open(ctx_, ORVIK_INTEGRITY_NEWEST_FIRST, &cursor), ORVIK_INTEGRITY_OK);
    int last = 0;
    EXPECT_EQ(walk(cursor, &last), (std::vector<std::pair<std::string, std::string>>{{"m-1", "changed"}}));
    EXPECT_EQ(last, ORVIK_INTEGRITY_ERR_NOT_FOUND);
    orvik_integrity_cursor_close(cursor);
}

TEST_F(ChainTest, CursorKeepsTheSnapshotOfItsFirstRead) {
    open_chain();
    ASSERT_EQ(write("m-1", "one"), ORVIK_INTEGRITY_OK);
    ASSERT_EQ(write("m-2", "two"), ORVIK_INTEGRITY_OK);
    orvik_integrity_cursor *cursor = nullptr;
    ASSERT_EQ(orvik_integrity_cursor_open(ctx_, ORVIK_INTEGRITY_BY_RECORD_ID, &cursor), ORVIK_INTEGRITY_OK);
    orvik_integrity_record rec;
    ASSERT_EQ(orvik_integrity_cursor_next(cursor, &rec), ORVIK_INTEGRITY_OK);
    EXPECT_STREQ(rec.record_id, "m-1");
    orvik_integrity_record_free(&rec);
    // Another handle appends meanwhile: the walk goes on over what it began with.
    orvik_integrity_ctx *other = nullptr;
    ASSERT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &other), ORVIK_INTEGRITY_OK);
    const std::string id = "m-3", payload = "three";
    orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>(payload.data()), payload.size()};
    EXPECT_EQ(orvik_integrity_write(other, &in), ORVIK_INTEGRITY_OK);
    orvik_integrity_close(other);
    int last = 0;
    EXPECT_EQ(walk(cursor, &last), (std::vector<std::pair<std::string, std::string>>{{"m-2", "two"}}));
    EXPECT_EQ(last, ORVIK_INTEGRITY_ERR_NOT_FOUND);
    orvik_integrity_cursor_close(cursor);
}

TEST_F(ChainTest, CursorRefusesBadArguments) {
    open_chain();
    orvik_integrity_cursor *cursor = reinterpret_cast<orvik_integrity_cursor *>(this);
    EXPECT_EQ(orvik_integrity_cursor_open(nullptr, ORVIK_INTEGRITY_NEWEST_FIRST, &cursor),
              ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(cursor, nullptr);
    for (int order : {-1, 2})
        EXPECT_EQ(orvik_integrity_cursor_open(ctx_, order, &cursor), ORVIK_INTEGRITY_ERR_INVALID_ARG) << order;
    EXPECT_EQ(orvik_integrity_cursor_open(ctx_, ORVIK_INTEGRITY_NEWEST_FIRST, nullptr),
              ORVIK_INTEGRITY_ERR_INVALID_ARG);
    orvik_integrity_record rec;
    EXPECT_EQ(orvik_integrity_cursor_next(nullptr, &rec), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    ASSERT_EQ(orvik_integrity_cursor_open(ctx_, ORVIK_INTEGRITY_NEWEST_FIRST, &cursor), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(orvik_integrity_cursor_next(cursor, nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    orvik_integrity_cursor_close(cursor);
    orvik_integrity_cursor_close(nullptr);
}

TEST_F(ChainTest, FileCountNeedsNoHandleAndCreatesNothing) {
    int64_t n = -1;
    EXPECT_EQ(orvik_integrity_count_file(db_.c_str(), &n), ORVIK_INTEGRITY_ERR_NOT_FOUND);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(fs::exists(db_));
    open_chain();
    ASSERT_EQ(write("r1", "one"), ORVIK_INTEGRITY_OK);
    ASSERT_EQ(write("r2", "two"), ORVIK_INTEGRITY_OK);
    // Counted beside the open handle, and unchecked: a record that no longer verifies still counts.
    sql("UPDATE integrity_records SET payload = x'00' WHERE record_id = 'r1';");
    EXPECT_EQ(orvik_integrity_count_file(db_.c_str(), &n), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(n, 3);
    const std::string other = (dir_ / "other.db").string();
    write_file(other, "");
    EXPECT_EQ(orvik_integrity_count_file(other.c_str(), &n), ORVIK_INTEGRITY_ERR_DATABASE);
    EXPECT_EQ(orvik_integrity_count_file(nullptr, &n), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_count_file("", &n), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_integrity_count_file(db_.c_str(), nullptr), ORVIK_INTEGRITY_ERR_INVALID_ARG);
}

struct TamperCase {
    const char *name;
    const char *sql;  // applied to record 3 of a five-record chain
    int want;
    int64_t first_bad;
    int64_t total = 0;
};

class Tamper : public ChainTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(Tamper, VerifyFindsFirstBadRecord) {
    open_chain();
    for (int i = 2; i <= 5; ++i)
        ASSERT_EQ(write("rec" + std::to_string(i), "payload \"" + std::to_string(i) + "\""), 0);
    sql(GetParam().sql);
    int64_t total = -1, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), GetParam().want);
    EXPECT_EQ(bad, GetParam().first_bad);
    EXPECT_EQ(total, GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(
    Chain, Tamper,
    ::testing::Values(
        TamperCase{"payloadByte",
                   "UPDATE integrity_records SET payload = CAST('payload \"X\"' AS BLOB) WHERE sequence = 3;", -10, 3},
        TamperCase{"prevHash", "UPDATE integrity_records SET prev_hash = zeroblob(32) WHERE sequence = 3;", -30, 3},
        TamperCase{"prevHashShort", "UPDATE integrity_records SET prev_hash = zeroblob(31) WHERE sequence = 3;", -30,
                   3},
        TamperCase{"hash", "UPDATE integrity_records SET hash = zeroblob(32) WHERE sequence = 3;", -10, 3},
        TamperCase{"signature",
                   "UPDATE integrity_records SET signature = (SELECT signature FROM integrity_records WHERE "
                   "sequence = 2) WHERE sequence = 3;",
                   -10, 3},
        TamperCase{"signatureGarbage", "UPDATE integrity_records SET signature = randomblob(70) WHERE sequence = 3;",
                   -10, 3},
        TamperCase{"deleteMiddle", "DELETE FROM integrity_records WHERE sequence = 3;", -30, 3},
        TamperCase{"deleteTail", "DELETE FROM integrity_records WHERE sequence = 5;", -30, 5},
        TamperCase{"headOfEarlierRecord",
                   "UPDATE integrity_meta SET value = '4' || substr(value, 2) WHERE key = 'head';", -30, 5},
        TamperCase{"headGone", "DELETE FROM integrity_meta WHERE key = 'head';", -30, 6}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChainTest, VerifyReportsLowestBadRecordAcrossBatches) {
    open_chain();
    for (int i = 2; i <= 300; ++i) ASSERT_EQ(write("r" + std::to_string(i), "p" + std::to_string(i)), 0);
    // A forged signature early and a broken link late: the early one is reported.
    sql("UPDATE integrity_records SET signature = (SELECT signature FROM integrity_records WHERE sequence = 10) "
        "WHERE sequence = 120;");
    sql("UPDATE integrity_records SET prev_hash = zeroblob(32) WHERE sequence = 250;");
    int64_t total = -1, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID);
    EXPECT_EQ(bad, 120);
}

// Someone watching a verification learns the whole at once and then how far it is, in order; a bad
// record ends it short of the whole.
TEST_F(ChainTest, VerifyTellsHowFarItIs) {
    open_chain();
    for (int i = 2; i <= 1100; ++i) ASSERT_EQ(write("r" + std::to_string(i), "p"), 0);
    using Calls = std::vector<std::pair<int64_t, int64_t>>;
    auto record = [](void *user, int64_t checked, int64_t total) {
        static_cast<Calls *>(user)->emplace_back(checked, total);
    };
    Calls calls;
    int64_t total = -1, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain_progress(ctx_, record, &calls, &total, &bad), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 1100);
    ASSERT_GE(calls.size(), 3u);  // the start, at least one run on the way, the end
    EXPECT_EQ(calls.front(), (std::pair<int64_t, int64_t>{0, 1100}));
    EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>{1100, 1100}));
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_EQ(calls[i].second, 1100);
    }

    sql("UPDATE integrity_records SET prev_hash = zeroblob(32) WHERE sequence = 1050;");
    calls.clear();
    EXPECT_EQ(orvik_integrity_verify_chain_progress(ctx_, record, &calls, &total, &bad),
              ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
    EXPECT_EQ(bad, 1050);
    ASSERT_FALSE(calls.empty());
    EXPECT_LT(calls.back().first, 1100);
}

// A database that fails while a row is stepped: the table is put behind a view whose hash column
// raises an SQL error for one sequence. A failing database is never reported as tampering, but a
// record that is bad before the failing one still is, with its own code.
enum class Op { Verify, Read, Export };

struct DbFaultCase {
    const char *name;
    Op op;
    int64_t failing_seq;  // the row whose hash cannot be read
    const char *damage;   // applied to the five-record chain first, or null
    int64_t read_seq;     // for Op::Read
    int want;
    int64_t first_bad = 0;
};

class DbFault : public ChainTest, public ::testing::WithParamInterface<DbFaultCase> {};

TEST_P(DbFault, AnswersDatabaseUnlessAnEarlierRecordIsBad) {
    const DbFaultCase &c = GetParam();
    open_chain();
    for (int i = 2; i <= 5; ++i) ASSERT_EQ(write("rec" + std::to_string(i), "p" + std::to_string(i)), 0);
    if (c.damage != nullptr) sql(c.damage);
    sql("ALTER TABLE integrity_records RENAME TO stored_records;"
        "CREATE VIEW integrity_records AS SELECT sequence, record_id, payload, prev_hash, CASE WHEN sequence = " +
        std::to_string(c.failing_seq) +
        " THEN abs(-9223372036854775807 - 1) ELSE hash END AS hash, signature, created_at FROM stored_records;");
    switch (c.op) {
    case Op::Verify: {
        int64_t total = -1, bad = -1;
        EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), c.want);
        EXPECT_EQ(bad, c.first_bad);
        EXPECT_EQ(total, 0);
        break;
    }
    case Op::Read: {
        orvik_integrity_record rec;
        EXPECT_EQ(orvik_integrity_read(ctx_, nullptr, c.read_seq, &rec), c.want);
        orvik_integrity_record_free(&rec);
        break;
    }
    case Op::Export: {
        char *json = nullptr;
        EXPECT_EQ(orvik_integrity_export_json(ctx_, &json, nullptr), c.want);
        EXPECT_EQ(json, nullptr);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    StepError, DbFault,
    ::testing::Values(
        DbFaultCase{"verify", Op::Verify, 3, nullptr, 0, -16},
        DbFaultCase{"verifyAfterForgedSignature", Op::Verify, 4,
                    "UPDATE integrity_records SET signature = (SELECT signature FROM integrity_records WHERE "
                    "sequence = 1) WHERE sequence = 2;",
                    0, -10, 2},
        DbFaultCase{"verifyAfterBrokenLink", Op::Verify, 4,
                    "UPDATE integrity_records SET prev_hash = zeroblob(32) WHERE sequence = 2;", 0, -30, 2},
        DbFaultCase{"readRow", Op::Read, 3, nullptr, 3, -16},
        DbFaultCase{"readPredecessor", Op::Read, 2, nullptr, 3, -16},
        DbFaultCase{"export", Op::Export, 3, nullptr, 0, -16}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChainTest, TailWithDamagedHashIsNotWrittenOnto) {
    open_chain();
    ASSERT_EQ(write("a", "a"), 0);
    sql("UPDATE integrity_records SET hash = zeroblob(5) WHERE sequence = 2;");
    EXPECT_EQ(write("b", "b"), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
    orvik_integrity_record rec;
    EXPECT_EQ(orvik_integrity_read(ctx_, "b", 0, &rec), ORVIK_INTEGRITY_ERR_NOT_FOUND);
    orvik_integrity_record_free(&rec);
    int64_t bad = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, nullptr, &bad), ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID);
    EXPECT_EQ(bad, 2);
}

// The newest records cut off with sqlite3 alone, the way someone without the key would: rows
// deleted, the sequence counter wound back so that the next record takes the freed sequence.
struct TailCutCase {
    const char *name;
    const char *more;  // run after the cut, or null
    bool cut_while_open;
};

class TailCut : public ChainTest, public ::testing::WithParamInterface<TailCutCase> {};

TEST_P(TailCut, IsFoundByOpenVerifyAndWrite) {
    open_chain();
    for (int i = 2; i <= 6; ++i) ASSERT_EQ(write("rec" + std::to_string(i), "p" + std::to_string(i)), 0);
    if (!GetParam().cut_while_open) {
        orvik_integrity_close(ctx_);
        ctx_ = nullptr;
    }
    std::string cut = "DELETE FROM integrity_records WHERE sequence > 4;"
                      "UPDATE sqlite_sequence SET seq = 4 WHERE name = 'integrity_records';";
    if (GetParam().more != nullptr) cut += GetParam().more;
    sql(cut);
    if (GetParam().cut_while_open) {
        int64_t total = -1, bad = -1;
        EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
        EXPECT_EQ(bad, 5);
        EXPECT_EQ(total, 0);
        // Sealing onto the cut end would anchor it.
        EXPECT_EQ(write("rec7", "p7"), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
        orvik_integrity_close(ctx_);
        ctx_ = nullptr;
    }
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
    EXPECT_EQ(c, nullptr);
    orvik_integrity_close(c);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Chain, TailCut, ::testing::Values(
    TailCutCase{"recordsOnly", nullptr, false},
    TailCutCase{"recordsOnlyWhileOpen", nullptr, true},
    TailCutCase{"withTheHead", "DELETE FROM integrity_meta WHERE key = 'head';", false},
    TailCutCase{"withTheHeadWhileOpen", "DELETE FROM integrity_meta WHERE key = 'head';", true}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ChainTest, ChainOfEarlierVersionIsAnchoredAtFirstOpen) {
    open_chain();
    ASSERT_EQ(write("a", "a"), 0);
    ASSERT_EQ(write("b", "b"), 0);
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    // What a chain written before heads were kept looks like.
    sql("DELETE FROM integrity_meta;");
    fs::remove(db_ + "-head");
    open_chain();
    EXPECT_TRUE(fs::exists(db_ + "-head"));
    EXPECT_EQ(count(), 3);
    int64_t seq = 0;
    uint8_t hash[32];
    ASSERT_EQ(orvik_integrity_head(ctx_, &seq, hash), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(seq, 3);
    orvik_integrity_record rec;
    ASSERT_EQ(orvik_integrity_read(ctx_, "b", 0, &rec), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(0, std::memcmp(rec.hash, hash, 32));
    orvik_integrity_record_free(&rec);
    // From now on its end is anchored.
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    sql("DELETE FROM integrity_records WHERE sequence = 3; DELETE FROM integrity_meta;");
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
}

TEST_F(ChainTest, HeadLostInACrashBeforeItsMarkerIsCompleted) {
    open_chain();
    ASSERT_EQ(write("a", "a"), 0);
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    // What the version that signed its head row left when it crashed after the head's commit and
    // before its marker was written.
    ASSERT_TRUE(write_legacy_head(db_, key_));
    fs::remove(db_ + "-head");
    open_chain();
    EXPECT_TRUE(fs::exists(db_ + "-head"));
    EXPECT_EQ(write("b", "b"), 0);
    EXPECT_EQ(count(), 3);
}

TEST_F(ChainTest, ForeignKeyFileIsRefusedAndNeverSealsWith) {
    open_chain();
    ASSERT_EQ(write("a", "a"), 0);
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    // Another chain's key, a sound P-256 key of its own.
    const std::string other_db = (dir_ / "other.db").string(), other_key = (dir_ / "other.key").string();
    orvik_integrity_ctx *other = nullptr;
    ASSERT_EQ(orvik_integrity_open(other_db.c_str(), other_key.c_str(), &other), ORVIK_INTEGRITY_OK);
    orvik_integrity_close(other);
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), other_key.c_str(), &c), ORVIK_INTEGRITY_ERR_KEY_MISMATCH);
    EXPECT_EQ(c, nullptr);
    // The chain's own key still opens it, with nothing sealed by the other.
    open_chain();
    EXPECT_EQ(count(), 2);
}

TEST_F(ChainTest, BatchIsWrittenWholeOrNotAtAll) {
    open_chain();
    const std::string p = "payload";
    auto in = [&p](const char *id) {
        return orvik_integrity_record_input{id, reinterpret_cast<const uint8_t *>(p.data()), p.size()};
    };
    orvik_integrity_record_input taken[] = {in("x"), in("GENESIS")};
    EXPECT_EQ(orvik_integrity_write_batch(ctx_, taken, 2), ORVIK_INTEGRITY_ERR_DUPLICATE_ID);
    orvik_integrity_record_input twice[] = {in("y"), in("y")};
    EXPECT_EQ(orvik_integrity_write_batch(ctx_, twice, 2), ORVIK_INTEGRITY_ERR_DUPLICATE_ID);
    EXPECT_EQ(orvik_integrity_write_batch(ctx_, twice, 0), ORVIK_INTEGRITY_ERR_INVALID_ARG);
    EXPECT_EQ(count(), 1);
    orvik_integrity_record_input pair[] = {in("x"), in("y")};
    ASSERT_EQ(orvik_integrity_write_batch(ctx_, pair, 2), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(count(), 3);
    int64_t seq = 0;
    uint8_t hash[32];
    ASSERT_EQ(orvik_integrity_head(ctx_, &seq, hash), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(seq, 3);
}

TEST_F(ChainTest, DamagedFileIsNeitherIntactNorTampered) {
    open_chain();
    const std::string big(3000, 'p');
    for (int i = 2; i <= 40; ++i) ASSERT_EQ(write("r" + std::to_string(i), big), 0);
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    // A page in the middle of the file overwritten, as a copy taken during writes leaves it.
    std::string file = read_file(db_);
    const size_t page = 4096, pages = file.size() / page;
    ASSERT_GT(pages, 10u);
    file.replace((pages / 2) * page, page, std::string(page, '\x5a'));
    write_file(db_, file);
    open_chain();
    int64_t total = -1, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_ERR_CORRUPT);
    EXPECT_EQ(bad, 0);
}

struct KeyFileCase {
    const char *name;
    size_t size;
};

class BadKeyFile : public ChainTest, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(BadKeyFile, OpenRefusesAndLeavesFile) {
    std::string content(GetParam().size, 'k');
    write_file(key_, content);
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_KEY_FILE);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(read_file(key_), content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BadKeyFile,
                         ::testing::Values(KeyFileCase{"empty", 0}, KeyFileCase{"oneByte", 1},
                                           KeyFileCase{"notPem", 400}, KeyFileCase{"oversized", 1024}),
                         [](const auto &info) { return std::string(info.param.name); });

// Writes a PEM private key of another type or curve, as another tool might leave it.
std::string foreign_key_pem(bool rsa) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context pk;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&pk);
    mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    std::string out;
    if (rsa) {
        mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA));
        mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, &drbg, 1024, 65537);
    } else {
        mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP384R1, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &drbg);
    }
    unsigned char buf[4096];
    if (mbedtls_pk_write_key_pem(&pk, buf, sizeof buf) == 0) out = reinterpret_cast<char *>(buf);
    mbedtls_pk_free(&pk);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return out;
}

TEST_F(ChainTest, KeyOtherThanP256IsRefused) {
    for (bool rsa : {false, true}) {
        std::string pem = foreign_key_pem(rsa);
        ASSERT_FALSE(pem.empty());
        ASSERT_LE(pem.size(), 1023u);
        write_file(key_, pem);
        orvik_integrity_ctx *c = nullptr;
        EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_KEY_FILE)
            << (rsa ? "rsa" : "p384");
        EXPECT_EQ(c, nullptr);
        fs::remove(db_);
    }
}

// A P-256 key file whose public point belongs to another key: the scalar would sign, and the
// point from the file would check, so no record written with it would ever verify.
std::string p256_pem_with_foreign_point() {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context own, other;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&own);
    mbedtls_pk_init(&other);
    mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    std::string out;
    mbedtls_pk_context *keys[] = {&own, &other};
    bool made = true;
    for (mbedtls_pk_context *pk : keys) {
        made = made && mbedtls_pk_setup(pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0 &&
               mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*pk), mbedtls_ctr_drbg_random, &drbg) == 0;
    }
    unsigned char buf[1024];
    if (made && mbedtls_ecp_copy(&mbedtls_pk_ec(own)->Q, &mbedtls_pk_ec(other)->Q) == 0 &&
        mbedtls_pk_write_key_pem(&own, buf, sizeof buf) == 0)
        out = reinterpret_cast<char *>(buf);
    mbedtls_pk_free(&own);
    mbedtls_pk_free(&other);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return out;
}

TEST_F(ChainTest, KeyWithAnotherKeysPublicPointIsRefused) {
    std::string pem = p256_pem_with_foreign_point();
    ASSERT_FALSE(pem.empty());
    write_file(key_, pem);
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_KEY_FILE);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(read_file(key_), pem);
}

TEST_F(ChainTest, LostKeyIsNotReplacedForExistingChain) {
    open_chain();
    ASSERT_EQ(write("a", "a"), 0);
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    fs::remove(key_);
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_KEY_FILE);
    EXPECT_EQ(c, nullptr);
    EXPECT_FALSE(fs::exists(key_));
}

TEST_F(ChainTest, UnreadableKeyFileIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
    write_file(key_, "x");
    fs::permissions(key_, fs::perms::none);
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &c), ORVIK_INTEGRITY_ERR_KEY_FILE);
}

TEST_F(ChainTest, PartlyWrittenNewKeyFileIsRemoved) {
    // Prepare the database so that open writes nothing but the key file, then cap file sizes
    // below the size of a PEM key.
    sql("CREATE TABLE integrity_records (sequence INTEGER PRIMARY KEY AUTOINCREMENT, record_id TEXT NOT NULL "
        "UNIQUE, payload BLOB NOT NULL, prev_hash BLOB NOT NULL, hash BLOB NOT NULL, signature BLOB NOT NULL, "
        "created_at INTEGER NOT NULL); CREATE TABLE integrity_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = old;
    cap.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
    orvik_integrity_ctx *c = nullptr;
    int rc = orvik_integrity_open(db_.c_str(), key_.c_str(), &c);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, ORVIK_INTEGRITY_ERR_KEY_FILE);
    EXPECT_EQ(c, nullptr);
    EXPECT_FALSE(fs::exists(key_));
    // Once the disk has room again the chain starts normally.
    open_chain();
    EXPECT_EQ(count(), 1);
}

TEST_F(ChainTest, SecondWriterWaitsForTheLock) {
    open_chain();
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The other writer lets go after a while, well inside the time the write waits.
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(write("waited", "x"), ORVIK_INTEGRITY_OK);
    holder.join();
    sqlite3_close(other);
    int64_t total = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, nullptr), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 2);
}

TEST_F(ChainTest, TwoProcessesWritingOneChainTakeTurns) {
    open_chain();
    orvik_integrity_close(ctx_);
    ctx_ = nullptr;
    constexpr int kWrites = 300;
    std::vector<int> status = run_in_children(2, [this](int child) {
        orvik_integrity_ctx *ctx = nullptr;
        if (orvik_integrity_open(db_.c_str(), key_.c_str(), &ctx) != ORVIK_INTEGRITY_OK) return 1;
        int failed = 0;
        for (int i = 0; i < kWrites; ++i) {
            std::string id = "p" + std::to_string(child) + "-" + std::to_string(i);
            orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>(id.data()), id.size()};
            if (orvik_integrity_write(ctx, &in) != ORVIK_INTEGRITY_OK) ++failed;
        }
        orvik_integrity_close(ctx);
        return failed == 0 ? 0 : 2;
    });
    ASSERT_EQ(status.size(), 2u);
    for (int st : status) EXPECT_TRUE(exited_cleanly(st)) << "wait status " << st;
    open_chain();
    int64_t total = 0, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 1 + 2 * kWrites);
    EXPECT_EQ(bad, 0);
}

TEST_F(ChainTest, TwoProcessesOpeningANewChainShareOneKeyAndOneGenesis) {
    // The race is short: several rounds, each on a new chain and key.
    for (int round = 0; round < 8; ++round) {
        std::string db = (dir_ / ("race" + std::to_string(round) + ".db")).string();
        std::string key = (dir_ / ("race" + std::to_string(round) + ".key")).string();
        std::vector<int> status = run_in_children(2, [&](int child) {
            orvik_integrity_ctx *ctx = nullptr;
            int rc = orvik_integrity_open(db.c_str(), key.c_str(), &ctx);
            if (rc != ORVIK_INTEGRITY_OK) return 10 - rc;
            std::string id = "child" + std::to_string(child);
            orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>("x"), 1};
            rc = orvik_integrity_write(ctx, &in);
            orvik_integrity_close(ctx);
            return rc == ORVIK_INTEGRITY_OK ? 0 : 1;
        });
        ASSERT_EQ(status.size(), 2u);
        for (int st : status) EXPECT_TRUE(exited_cleanly(st)) << "round " << round << ", wait status " << st;
        orvik_integrity_ctx *ctx = nullptr;
        ASSERT_EQ(orvik_integrity_open(db.c_str(), key.c_str(), &ctx), ORVIK_INTEGRITY_OK);
        int64_t total = 0;
        // Both records verify with the one key, after the one GENESIS record.
        EXPECT_EQ(orvik_integrity_verify_chain(ctx, &total, nullptr), ORVIK_INTEGRITY_OK) << "round " << round;
        EXPECT_EQ(total, 3) << "round " << round;
        orvik_integrity_record rec;
        EXPECT_EQ(orvik_integrity_read(ctx, "GENESIS", 0, &rec), ORVIK_INTEGRITY_OK);
        EXPECT_EQ(rec.sequence, 1);
        orvik_integrity_record_free(&rec);
        orvik_integrity_close(ctx);
    }
}

TEST_F(ChainTest, TwoHandlesOnOneChainNeverFork) {
    open_chain();
    orvik_integrity_ctx *second = nullptr;
    ASSERT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &second), ORVIK_INTEGRITY_OK);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(write("a" + std::to_string(i), "a"), 0);
        std::string id = "b" + std::to_string(i);
        orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>("b"), 1};
        ASSERT_EQ(orvik_integrity_write(second, &in), 0);
    }
    orvik_integrity_close(second);
    int64_t total = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, nullptr), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 41);
}

TEST_F(ChainTest, UnreadableCountIsADatabaseError) {
    open_chain();
    sql("DROP TABLE integrity_records;");
    int64_t total = -1, bad = -1;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_ERR_DATABASE);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(bad, 0);
    char *json = nullptr;
    EXPECT_EQ(orvik_integrity_export_json(ctx_, &json, nullptr), ORVIK_INTEGRITY_ERR_DATABASE);
    EXPECT_EQ(json, nullptr);
}

TEST_F(ChainTest, JsonExportParsesAndEscapes) {
    open_chain();
    const std::string payload = "{\"event\":\"LOGIN\",\"note\":\"tab\there\\ \x01 end\"}";
    ASSERT_EQ(write("evt-1", payload), 0);
    char *json = nullptr;
    size_t len = 0;
    ASSERT_EQ(orvik_integrity_export_json(ctx_, &json, &len), ORVIK_INTEGRITY_OK);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::strlen(json), len);
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json, static_cast<int>(len)), &err);
    std::free(json);
    ASSERT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString();
    QJsonArray arr = doc.array();
    ASSERT_EQ(arr.size(), 2);
    QJsonObject genesis = arr[0].toObject();
    EXPECT_EQ(genesis.keys().size(), 7);
    EXPECT_EQ(genesis["record_id"].toString(), "GENESIS");
    EXPECT_EQ(genesis["payload"].toString(), "[GENESIS]");
    EXPECT_EQ(genesis["sequence"].toInt(), 1);
    EXPECT_EQ(genesis["prev_hash"].toString(), QString(64, '0'));
    EXPECT_EQ(genesis["hash"].toString().size(), 64);
    QJsonObject rec = arr[1].toObject();
    EXPECT_EQ(rec["payload"].toString().toStdString(), payload);
    EXPECT_EQ(rec["sequence"].toInt(), 2);
}

// The exact text of an escaped payload: readers of the export compare it byte for byte.
struct EscapeCase {
    const char *name;
    std::string payload;
    const char *written;  // the JSON string as it must appear, quotes included
};

class JsonEscape : public ChainTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(JsonEscape, WritesPayloadExactly) {
    open_chain();
    ASSERT_EQ(write("id \"q\" \\", GetParam().payload), 0);
    char *json = nullptr;
    ASSERT_EQ(orvik_integrity_export_json(ctx_, &json, nullptr), 0);
    std::string text(json);
    std::free(json);
    EXPECT_NE(text.find(",{\"record_id\":\"id \\\"q\\\" \\\\\","), std::string::npos) << text;
    EXPECT_NE(text.find(",\"payload\":" + std::string(GetParam().written) + ",\"prev_hash\":"), std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Export, JsonEscape,
                         ::testing::Values(EscapeCase{"quoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                                           EscapeCase{"namedControls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                                           EscapeCase{"otherControls", std::string("\x01\x0b\x1f", 3),
                                                      R"("\u0001\u000b\u001f")"},
                                           EscapeCase{"copiedUnchanged", "/\x7f\xe5\xae\xa1\xe8\xae\xa1",
                                                      "\"/\x7f\xe5\xae\xa1\xe8\xae\xa1\""},
                                           EscapeCase{"cutAtNul", std::string("before\0after", 12), R"("before")"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChainTest, JsonExportKeysInOrderWithoutSpace) {
    open_chain();
    char *json = nullptr;
    ASSERT_EQ(orvik_integrity_export_json(ctx_, &json, nullptr), 0);
    std::string text(json);
    std::free(json);
    EXPECT_EQ(text.rfind("[{\"record_id\":\"GENESIS\",\"sequence\":1,\"created_at\":", 0), 0u);
    EXPECT_NE(text.find(",\"payload\":\"[GENESIS]\",\"prev_hash\":\"" + std::string(64, '0') + "\",\"hash\":\""),
              std::string::npos);
    EXPECT_EQ(text.back(), ']');
    EXPECT_EQ(text.find(' '), std::string::npos);
}

}  // namespace
