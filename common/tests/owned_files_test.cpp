// The files the libraries create, under the usual umask 022: each is its owner's alone from its
// first byte, a database with its -wal and -shm files; and a file with content is never seen empty
// or half written, even when the writing process dies between its two steps.
#include "install_settings.h"
#include "orvik_audit.h"
#include "orvik_integrity.h"
#include "owned_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Scratch directory made by mkdtemp under /tmp and removed with everything in it when the object
// is destroyed; when mkdtemp fails path_ stays empty.
class Dir {
public:
    Dir() {
        char tmpl[] = "/tmp/owned_files_XXXXXX";
        // mkdtemp rewrites the XXXXXX of tmpl in place, so tmpl then holds the created path.
        path_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~Dir() { fs::remove_all(path_); }
    std::string file(const char *name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// The whole file as bytes; a file that cannot be opened reads as the empty string.
std::string content(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// create makes the files and answers what closes them: SQLite removes -wal and -shm at the close.
struct ModeCase {
    const char *name;
    // The closure it returns runs only after every listed file has been checked.
    std::function<std::function<void()>(const Dir &)> create;
    std::vector<const char *> files;
};

class OwnerOnly : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OwnerOnly, UnderUmask022) {
    // The creators run under umask 022, where a plain create with 0666 would give 0644, so only a
    // file made with its mode set to 0600 passes; the old mask is restored before the checks.
    const mode_t old_mask = umask(022);
    Dir dir;
    const std::function<void()> close = GetParam().create(dir);
    umask(old_mask);
    for (const char *name : GetParam().files) {
        struct stat st {};
        // lstat looks at what is at the name itself, so a link there is seen as a link; a failed
        // call leaves st zeroed and the mode check below fails too.
        EXPECT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
        // Only the permission bits are compared, the file type bits masked off.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Runs after the loop so that every listed database file is still present when it is checked.
    close();
}

// Initialises the audit library on two databases and a key file and logs one LOGIN event; its
// connections stay open until the returned cleanup runs.
std::function<void()> audit_trail(const Dir &dir) {
    EXPECT_EQ(
        orvik_audit_init(dir.file("audit.db").c_str(), dir.file("chain.db").c_str(), dir.file("chain.key").c_str()),
        ORVIK_AUDIT_OK);
    orvik_audit_event_input in{};
    in.username = "alice";
    in.action = "LOGIN";
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_OK);
    return [] { orvik_audit_cleanup(); };
}

// Opens a chain and writes one record of the single byte x; the closure keeps ctx by value and
// closes it.
std::function<void()> integrity_chain(const Dir &dir) {
    orvik_integrity_ctx *ctx = nullptr;
    EXPECT_EQ(orvik_integrity_open(dir.file("m.db").c_str(), dir.file("m.key").c_str(), &ctx), ORVIK_INTEGRITY_OK);
    orvik_integrity_record_input rec{"R-1", reinterpret_cast<const uint8_t *>("x"), 1};
    EXPECT_EQ(orvik_integrity_write(ctx, &rec), ORVIK_INTEGRITY_OK);
    return [ctx] { orvik_integrity_close(ctx); };
}

// The settings file and the replaced marker leave nothing open, so their closures do nothing.
std::function<void()> settings(const Dir &dir) {
    InstallSettings values;
    values.set("key", "value");
    EXPECT_EQ(install_settings_create(dir.file("s.conf"), values), kInstallOk);
    return [] {};
}

std::function<void()> replaced(const Dir &dir) {
    EXPECT_EQ(halvo_file::write_whole_private(dir.file("marker").c_str(), "t", 1, halvo_file::Place::Replace),
              halvo_file::kWritten);
    return [] {};
}

INSTANTIATE_TEST_SUITE_P(
    Creators, OwnerOnly,
    ::testing::Values(ModeCase{"auditTrail",
                               audit_trail,
                               {"audit.db", "audit.db-wal", "audit.db-shm", "chain.db", "chain.db-wal", "chain.db-shm",
                                "chain.key"}},
                      ModeCase{"integrityChain", integrity_chain, {"m.db", "m.db-wal", "m.db-shm", "m.key"}},
                      ModeCase{"settingsFile", settings, {"s.conf"}}, ModeCase{"replacedFile", replaced, {"marker"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A file that already exists, made 0644 by chmod whatever the umask, is accepted by create_private
// and keeps its mode rather than being narrowed to 0600.
TEST(OwnedFile, ExistingDatabaseKeepsItsMode) {
    Dir dir;
    const std::string db = dir.file("shared.db");
    std::ofstream(db).close();
    chmod(db.c_str(), 0644);
    EXPECT_TRUE(halvo_file::create_private(db.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// With Place::IfAbsent and a file already at the name, the write answers kExists, the old content
// stays, and the directory still holds exactly one entry.
TEST(OwnedFile, NewFileIsPlacedOnlyWhereNothingIs) {
    Dir dir;
    const std::string path = dir.file("s.conf");
    std::ofstream(path) << "old";
    EXPECT_EQ(halvo_file::write_whole_private(path.c_str(), "new", 3, halvo_file::Place::IfAbsent),
              halvo_file::kExists);
    EXPECT_EQ(content(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1)
        << "no temporary file stays";
}

// The name is a symlink to victim: Replace puts a regular file with the new content at the name,
// and the link's target keeps its own content.
TEST(OwnedFile, LinkAtTheNameIsReplacedNotFollowed) {
    Dir dir;
    const std::string victim = dir.file("victim"), marker = dir.file("marker");
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, marker);
    EXPECT_EQ(halvo_file::write_whole_private(marker.c_str(), "stamp", 5, halvo_file::Place::Replace),
              halvo_file::kWritten);
    EXPECT_EQ(content(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(marker));
    EXPECT_EQ(content(marker), "stamp");
}

// A failed write says why, by the error number of the step that failed; a good one clears it.
TEST(OwnedFile, FailedWriteGivesItsErrorNumber) {
    Dir dir;
    const std::string marker = dir.file("marker");
    // marker is made a directory holding a subdirectory, so writing a file at that name fails with
    // EISDIR.
    fs::create_directories(fs::path(marker) / "kept");
    int error = -1;
    EXPECT_EQ(halvo_file::write_whole_private(marker.c_str(), "t", 1, halvo_file::Place::Replace, &error),
              halvo_file::kWriteFailed);
    EXPECT_EQ(error, EISDIR);
    error = -1;
    EXPECT_EQ(halvo_file::write_whole_private((dir.file("missing") + "/marker").c_str(), "t", 1,
                                              halvo_file::Place::Replace, &error),
              halvo_file::kWriteFailed);
    EXPECT_EQ(error, ENOENT);
    // error still holds ENOENT from the call before, so 0 here shows that a successful write
    // clears it.
    EXPECT_EQ(halvo_file::write_whole_private(dir.file("other").c_str(), "t", 1, halvo_file::Place::Replace, &error),
              halvo_file::kWritten);
    EXPECT_EQ(error, 0);
}

// A write cut short by the death of its process, at the one moment between writing the content and
// putting it in place: what is at the name is what was there before, or nothing.
struct CutCase {
    const char *name;
    const char *before;  // content beforehand, null for no file
    std::function<void(const std::string &path)> write;
};

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, LeavesTheOldFileOrNone) {
    Dir dir;
    const std::string path = dir.file("orvik_auth.conf");
    if (GetParam().before != nullptr) std::ofstream(path) << GetParam().before;
    // The write runs in a child so that its death at the fault point leaves this process to
    // inspect what is at the name.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so only the child's writes see the hook; at the point before-place
        // the child dies at once with status 42, its content written but not yet in place.
        halvo_file::owned_file_fault_hook = [](const char *point) {
            if (std::string(point) == "before-place") _exit(42);
        };
        GetParam().write(path);
        _exit(0);
    }
    int status = 0;
    // Exit status 42 shows the child died at the hook, not from a signal, and not after a write
    // that finished with _exit(0).
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42) << "the write reached the point";
    // With no earlier file nothing may be at the name and the settings reader reports it missing;
    // otherwise the content is exactly the earlier one.
    if (GetParam().before == nullptr) {
        EXPECT_FALSE(fs::exists(path));
        InstallSettings values;
        EXPECT_EQ(install_settings_read(path, &values), kInstallMissing) << "the next start creates it afresh";
    } else {
        EXPECT_EQ(content(path), GetParam().before);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, CutShort,
                         ::testing::Values(CutCase{"newSettingsFile", nullptr,
                                                   [](const std::string &path) {
                                                       InstallSettings values;
                                                       values.set("initial_password", "x");
                                                       // The result is not checked: the child is expected
                                                       // to die inside this call.
                                                       install_settings_create(path, values);
                                                   }},
                                           CutCase{"replacedFile", "key=old\n",
                                                   [](const std::string &path) {
                                                       halvo_file::write_whole_private(path.c_str(), "key=new\n", 8,
                                                                                       halvo_file::Place::Replace);
                                                   }}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
