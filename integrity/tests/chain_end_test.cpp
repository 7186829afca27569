// Tests of the chain's anchored end: the head row in the database and the marker file beside it,
// against what sqlite3, rm and cp can do to them, and against crashes between a commit and the
// marker's replacement.
#include "file_bytes.h"
#include "child_processes.h"
#include "legacy_chain.h"
#include "orvik_integrity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The sequence the marker file names (its second word), 0 when it names none.
int64_t marker_sequence(const std::string &text) {
    std::istringstream in(text);
    std::string tag;
    long long seq = 0;
    return (in >> tag >> seq) ? seq : 0;
}

class ChainEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/chain-end-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        db_ = (dir_ / "chain.db").string();
        key_ = (dir_ / "chain.key").string();
        marker_ = db_ + "-head";
    }
    void TearDown() override {
        orvik_integrity_close(ctx_);
        fs::remove_all(dir_);
    }
    void open_chain() { ASSERT_EQ(orvik_integrity_open(db_.c_str(), key_.c_str(), &ctx_), ORVIK_INTEGRITY_OK); }
    void close_chain() {
        orvik_integrity_close(ctx_);
        ctx_ = nullptr;
    }
    int open_answer() {
        orvik_integrity_ctx *c = nullptr;
        int rc = orvik_integrity_open(db_.c_str(), key_.c_str(), &c);
        EXPECT_EQ(rc == ORVIK_INTEGRITY_OK, c != nullptr);
        orvik_integrity_close(c);
        return rc;
    }
    int write(const std::string &id) {
        orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>(id.data()), id.size()};
        return orvik_integrity_write(ctx_, &in);
    }
    void write_records(int upto) {
        for (int i = 2; i <= upto; ++i) ASSERT_EQ(write("rec" + std::to_string(i)), ORVIK_INTEGRITY_OK);
    }
    std::string sql(const std::string &stmt) {
        sqlite3 *db = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        const char *tail = stmt.c_str();
        while (tail != nullptr && *tail != '\0') {
            if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) {
                ADD_FAILURE() << sqlite3_errmsg(db) << " in " << stmt;
                break;
            }
            if (st == nullptr) break;
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *v = sqlite3_column_text(st, 0);
                out += v != nullptr ? reinterpret_cast<const char *>(v) : "NULL";
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
    // The marker as a reader of the files sees it, holding the chain's lock shared as the library's
    // readers do.
    std::string read_marker_shared() {
        int fd = ::open((db_ + "-head.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_SH) != 0) {
            if (fd >= 0) ::close(fd);
            return std::string();
        }
        std::string text = read_file(marker_);
        ::close(fd);
        return text;
    }
    std::string head_row() { return sql("SELECT value FROM integrity_meta WHERE key = 'head';"); }
    // What sqlite3 alone does to cut the records after keep: rows deleted, the sequence counter wound
    // back, and the head row put back as it stood then.
    void cut_after(int keep, const std::string &old_head) {
        std::string cut = "DELETE FROM integrity_records WHERE sequence > " + std::to_string(keep) +
                          "; UPDATE sqlite_sequence SET seq = " + std::to_string(keep) +
                          " WHERE name = 'integrity_records';";
        if (!old_head.empty()) {
            std::string quoted;
            for (char c : old_head) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            cut += "UPDATE integrity_meta SET value = '" + quoted + "' WHERE key = 'head';";
        }
        sql(cut);
    }

    fs::path dir_;
    std::string db_, key_, marker_;
    orvik_integrity_ctx *ctx_ = nullptr;
};

// The newest record cut off and the head row of the record before it put back, as the chain's own
// -wal file still holds it.
class WalHead : public ChainEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(WalHead, IsRefusedByOpenVerifyAndWrite) {
    const bool while_open = GetParam();
    open_chain();
    write_records(5);
    const std::string old_head = head_row();
    ASSERT_FALSE(old_head.empty());
    ASSERT_EQ(write("rec6"), ORVIK_INTEGRITY_OK);
    // SQLite keeps the page of the earlier head in the -wal file until it is checkpointed.
    ASSERT_NE(read_file(db_ + "-wal").find(old_head), std::string::npos);
    if (!while_open) close_chain();
    cut_after(5, old_head);
    ASSERT_EQ(head_row(), old_head);
    if (while_open) {
        int64_t total = -1, bad = -1;
        EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, &bad), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
        EXPECT_EQ(bad, 6);
        EXPECT_EQ(total, 0);
        int64_t seq = -1;
        uint8_t hash[32];
        EXPECT_EQ(orvik_integrity_head(ctx_, &seq, hash), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
        EXPECT_EQ(write("rec7"), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
        close_chain();
    }
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
    // Refused again at the next open: the refusal changed nothing.
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
}

INSTANTIATE_TEST_SUITE_P(Chain, WalHead, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "whileOpen" : "closed"; });

// A copy of the chain taken while it is open, whose -wal file lost the end of its last frame: SQLite
// drops the last commit, and with it a record that was reported written.
TEST_F(ChainEnd, TornLastFrameOfTheWalIsACut) {
    open_chain();
    write_records(5);
    const fs::path copy = dir_ / "copy";
    fs::create_directory(copy);
    for (const char *name : {"chain.db", "chain.db-wal", "chain.db-head", "chain.key"})
        fs::copy_file(dir_ / name, copy / name);
    const std::string copy_db = (copy / "chain.db").string(), copy_key = (copy / "chain.key").string();
    std::string wal = read_file(copy / "chain.db-wal");
    ASSERT_GT(wal.size(), 32u + 24u + 4096u);
    wal.resize(wal.size() - 100);
    write_file(copy / "chain.db-wal", wal);
    int64_t n = 0;
    ASSERT_EQ(orvik_integrity_count_file(copy_db.c_str(), &n), ORVIK_INTEGRITY_OK);
    ASSERT_EQ(n, 4) << "the torn frame took the newest record with it";
    orvik_integrity_ctx *c = nullptr;
    EXPECT_EQ(orvik_integrity_open(copy_db.c_str(), copy_key.c_str(), &c), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
    orvik_integrity_close(c);
    // The untorn copy of the same moment opens with every record.
    int64_t total = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, nullptr), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 5);
}

// A chain database gone or emptied while its marker stands is refused, and nothing is made anew.
struct MissingCase {
    const char *name;
    void (*damage)(ChainEnd &t, const std::string &db, const std::string &key);
};

class MissingChain : public ChainEnd, public ::testing::WithParamInterface<MissingCase> {
public:
    std::string run_sql(const std::string &s) { return sql(s); }
};

void remove_db(ChainEnd &, const std::string &db, const std::string &) {
    for (const char *side : {"", "-wal", "-shm"}) fs::remove(db + side);
}

TEST_P(MissingChain, IsRefusedAndNotRecreated) {
    open_chain();
    write_records(3);
    close_chain();
    GetParam().damage(*this, db_, key_);
    const bool had_db = fs::exists(db_), had_key = fs::exists(key_);
    const std::string marker = read_file(marker_);
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_MISSING);
    EXPECT_EQ(fs::exists(db_), had_db);
    EXPECT_EQ(fs::exists(key_), had_key);
    EXPECT_EQ(read_file(marker_), marker);
    int64_t n = 0;
    if (had_db) orvik_integrity_count_file(db_.c_str(), &n);
    EXPECT_EQ(n, 0) << "no record was written anew";
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_MISSING);
}

INSTANTIATE_TEST_SUITE_P(Chain, MissingChain,
                         ::testing::Values(MissingCase{"databaseDeleted", remove_db},
                                           MissingCase{"databaseAndKeyDeleted",
                                                       [](ChainEnd &t, const std::string &db, const std::string &key) {
                                                           remove_db(t, db, key);
                                                           fs::remove(key);
                                                       }},
                                           MissingCase{"databaseEmptied",
                                                       [](ChainEnd &t, const std::string &db, const std::string &key) {
                                                           remove_db(t, db, key);
                                                           write_file(db, "");
                                                       }},
                                           MissingCase{
                                               "rowsDeleted",
                                               [](ChainEnd &t, const std::string &, const std::string &) {
                                                   static_cast<MissingChain &>(t).run_sql(
                                                       "DELETE FROM integrity_records; DELETE FROM integrity_meta;"
                                                       "DELETE FROM sqlite_sequence;");
                                               }}),
                         [](const auto &info) { return std::string(info.param.name); });

// The marker changed or removed behind the library's back.
struct MarkerCase {
    const char *name;
    // The marker's new text from the database's head row and the marker as they stand, or null to
    // remove the marker.
    std::string (*text)(const std::string &head_row, const std::string &marker);
};

class BadMarker : public ChainEnd, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(BadMarker, IsRefused) {
    open_chain();
    write_records(4);
    close_chain();
    if (GetParam().text == nullptr)
        fs::remove(marker_);
    else
        write_file(marker_, GetParam().text(head_row(), read_file(marker_)));
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Chain, BadMarker, ::testing::Values(
    MarkerCase{"removed", nullptr},
    MarkerCase{"emptied", [](const std::string &, const std::string &) { return std::string(); }},
    MarkerCase{"garbled", [](const std::string &, const std::string &m) {
        std::string t = m;
        t[t.size() - 3] = t[t.size() - 3] == '0' ? '1' : '0';
        return t;
    }},
    MarkerCase{"earlierVersionsText", [](const std::string &, const std::string &) {
        return std::string(kLegacyMarkerText);
    }},
    MarkerCase{"headRowCopied", [](const std::string &h, const std::string &) { return h + "\n"; }},
    MarkerCase{"headRowsAuthenticatorInTheMarkersForm", [](const std::string &h, const std::string &m) {
        // The marker's own first word, then the head row's sequence, hash and authenticator.
        return m.substr(0, m.find(' ')) + h.substr(h.find(' ')) + "\n";
    }}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// A process killed between a commit and the marker's replacement leaves the marker one record
// behind: the chain opens, and the marker is brought up to the end.
TEST_F(ChainEnd, MarkerOneBehindAfterACrashIsBroughtUpToDate) {
    open_chain();
    write_records(3);
    const std::string behind = read_file(marker_);
    ASSERT_EQ(write("rec4"), ORVIK_INTEGRITY_OK);
    const std::string current = read_file(marker_);
    ASSERT_NE(behind, current);
    EXPECT_EQ(marker_sequence(current), 4);
    close_chain();
    write_file(marker_, behind);
    open_chain();
    EXPECT_EQ(read_file(marker_), current);
    int64_t total = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, nullptr), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 4);
    // From there the newest record is anchored again.
    const std::string head_before = head_row();
    ASSERT_EQ(write("rec5"), ORVIK_INTEGRITY_OK);
    close_chain();
    cut_after(4, head_before);
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
}

// Another chain's marker names the same GENESIS record, under another key's authenticator.
TEST_F(ChainEnd, MarkerOfAnotherChainIsRefused) {
    open_chain();
    write_records(3);
    close_chain();
    const std::string other_db = (dir_ / "other.db").string(), other_key = (dir_ / "other.key").string();
    orvik_integrity_ctx *other = nullptr;
    ASSERT_EQ(orvik_integrity_open(other_db.c_str(), other_key.c_str(), &other), ORVIK_INTEGRITY_OK);
    orvik_integrity_close(other);
    write_file(marker_, read_file(other_db + "-head"));
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
}

// A chain of the version that kept a signed head row and a marker of fixed text opens with every
// record, and is anchored by the new marker from then on.
TEST_F(ChainEnd, ChainOfEarlierVersionIsUpgradedWithoutLosingARecord) {
    open_chain();
    write_records(4);
    close_chain();
    ASSERT_TRUE(write_legacy_head(db_, key_));
    ASSERT_TRUE(write_legacy_marker(db_));
    const std::string legacy_head = head_row();
    open_chain();
    int64_t total = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, nullptr), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(marker_sequence(read_file(marker_)), 4);
    EXPECT_NE(head_row(), legacy_head);
    ASSERT_EQ(write("rec5"), ORVIK_INTEGRITY_OK);
    close_chain();
    // The earlier version's signed head, which an old -wal file may still hold, no longer passes.
    cut_after(4, legacy_head);
    EXPECT_EQ(open_answer(), ORVIK_INTEGRITY_ERR_CHAIN_BROKEN);
}

// Two processes writing one chain: after each write the marker names that write's record or a
// later one, never an earlier end.
TEST_F(ChainEnd, TwoProcessesKeepTheMarkerAtTheEnd) {
    open_chain();
    close_chain();
    constexpr int kWrites = 200;
    std::vector<int> status = run_in_children(2, [this](int child) {
        orvik_integrity_ctx *ctx = nullptr;
        if (orvik_integrity_open(db_.c_str(), key_.c_str(), &ctx) != ORVIK_INTEGRITY_OK) return 1;
        int failed = 0;
        for (int i = 0; i < kWrites && failed == 0; ++i) {
            std::string id = "p" + std::to_string(child) + "-" + std::to_string(i);
            orvik_integrity_record_input in{id.c_str(), reinterpret_cast<const uint8_t *>(id.data()), id.size()};
            orvik_integrity_record rec;
            if (orvik_integrity_write(ctx, &in) != ORVIK_INTEGRITY_OK ||
                orvik_integrity_read(ctx, id.c_str(), 0, &rec) != ORVIK_INTEGRITY_OK)
                failed = 2;
            else if (marker_sequence(read_marker_shared()) < rec.sequence)
                failed = 3;
            orvik_integrity_record_free(&rec);
        }
        orvik_integrity_close(ctx);
        return failed;
    });
    ASSERT_EQ(status.size(), 2u);
    for (int st : status) EXPECT_TRUE(exited_cleanly(st)) << "wait status " << st;
    EXPECT_EQ(marker_sequence(read_file(marker_)), 1 + 2 * kWrites);
    open_chain();
    int64_t total = 0;
    EXPECT_EQ(orvik_integrity_verify_chain(ctx_, &total, nullptr), ORVIK_INTEGRITY_OK);
    EXPECT_EQ(total, 1 + 2 * kWrites);
}

}  // namespace
