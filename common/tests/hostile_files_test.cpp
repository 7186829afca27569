// Every reader of a file the installation hands over, against what a hostile installation can put
// in its place: a FIFO, a directory, a symlink to a FIFO, a file one byte over the reader's cap and
// a huge sparse file. Each must answer its refusal at once, and the reader must work afterwards.
// A reader that blocks is released by opening the FIFO's other end, so a hang fails the case
// instead of the whole run.
#include "JapaneseDictionary.h"
#include "KoreanDictionary.h"
#include "LanguagePackLoader.h"
#include "PinyinDictionary.h"
#include "auth_xml.h"
#include "orvik_auth.h"
#include "orvik_integrity.h"
#include "secret_box.h"

#include "../../keyboard/tests/JapaneseDictionaryWriter.h"
#include "../../keyboard/tests/PinyinDictionaryWriter.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Kind { Fifo, Directory, SymlinkToFifo, OneOverCap, SparseHuge };

// What a reader answers: 0 when it read the file, its refusal code otherwise. Qt readers answer 1
// for "cannot open" and 2 for a refused size, told apart by their message.
using Read = std::function<int(const std::string &path)>;

struct Reader {
    const char *name;
    uint64_t cap;
    int cannot_read;  // answer for a FIFO, a directory and a symlink to a FIFO
    int too_large;    // answer for a file over the cap
    // Puts the file the reader reads at where (creating what it needs beside it) and reads it.
    std::function<Read(const fs::path &dir)> make;
    // Writes a good file at the path.
    std::function<void(const fs::path &path)> good;
};

void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

void write_bytes(const fs::path &p, const QByteArray &bytes) {
    write_file(p, std::string(bytes.constData(), size_t(bytes.size())));
}

int qt_answer(bool ok, const QString &error) {
    if (ok) return 0;
    return error.startsWith(QStringLiteral("Cannot open")) ? 1 : 2;
}

int no_op_name(void *, const char *) { return 0; }
int no_op_cmd(void *, const auth_xml_cmd *) { return 0; }
int no_op_reason(void *, const auth_xml_reason *) { return 0; }
constexpr auth_xml_callbacks kQuiet = {no_op_name, no_op_name, no_op_cmd, no_op_name, no_op_reason};

std::string layout_text() {
    std::ifstream in(HALVO_BUILTIN_LAYOUT, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Reader kReaders[] = {
    {"declaration", uint64_t(kAuthXmlMaxFileBytes), kAuthXmlErrOpen, kAuthXmlErrSize,
     [](const fs::path &) {
         return Read([](const std::string &p) { return auth_xml_parse(p.c_str(), &kQuiet, nullptr); });
     },
     [](const fs::path &p) { write_file(p, "<CMDACCESS><CMD ID='a'/></CMDACCESS>"); }},
    // The settings file is found beside the database: the whole library is opened over it.
    {"settings", 64 * 1024, ORVIK_AUTH_ERR_DATABASE, ORVIK_AUTH_ERR_DATABASE,
     [](const fs::path &dir) {
         // The database is made first, so that the watched open only reads what is there.
         EXPECT_EQ(orvik_auth_init((dir / "auth.db").string().c_str()), ORVIK_AUTH_OK);
         orvik_auth_cleanup();
         fs::remove(dir / "orvik_auth.conf");
         return Read([dir](const std::string &p) {
             EXPECT_EQ(fs::path(p).filename(), "orvik_auth.conf");
             int rc = orvik_auth_init((dir / "auth.db").string().c_str());
             orvik_auth_cleanup();
             return rc;
         });
     },
     [](const fs::path &) {}},  // no file: the library writes a fresh one
    {"secret key", 32, kSecretErrKey, kSecretErrKey,
     [](const fs::path &) {
         return Read([](const std::string &p) {
             std::string out;
             return secret_protect(p.c_str(), "value", &out);
         });
     },
     [](const fs::path &) {}},  // no file: a fresh key is drawn
    {"chain key", 16 * 1024, ORVIK_INTEGRITY_ERR_KEY_FILE, ORVIK_INTEGRITY_ERR_KEY_FILE,
     [](const fs::path &dir) {
         return Read([dir](const std::string &p) {
             orvik_integrity_ctx *ctx = nullptr;
             int rc = orvik_integrity_open((dir / "chain.db").string().c_str(), p.c_str(), &ctx);
             orvik_integrity_close(ctx);
             return rc;
         });
     },
     [](const fs::path &) {}},  // no file and an empty chain: a fresh key is made
    {"pinyin dictionary", 16 * 1024 * 1024, 1, 2,
     [](const fs::path &) {
         return Read([](const std::string &p) {
             glyphon::PinyinDictionary dict;
             QString error;
             bool ok = dict.load(QString::fromStdString(p), &error);
             return qt_answer(ok, error);
         });
     },
     [](const fs::path &p) {
         write_bytes(p, pinyintest::dictionary({{"zhong", {"中"}}}));
     }},
    {"japanese dictionary", 32 * 1024 * 1024, 1, 2,
     [](const fs::path &) {
         return Read([](const std::string &p) {
             glyphon::JapaneseDictionary dict;
             QString error;
             bool ok = dict.load(QString::fromStdString(p), &error);
             return qt_answer(ok, error);
         });
     },
     [](const fs::path &p) {
         jpdict::Contents c;
         c.readings = {{QStringLiteral("か"), {{QStringLiteral("可")}}}};
         write_bytes(p, jpdict::build(c));
     }},
    {"korean dictionary", uint64_t(glyphon::KoreanDictionary::MaxFileSize), 1, 1,
     [](const fs::path &) {
         return Read([](const std::string &p) {
             glyphon::KoreanDictionary dict;
             return dict.load(QString::fromStdString(p)) ? 0 : 1;
         });
     },
     [](const fs::path &p) {
         QByteArray bytes("GLKRDICT");
         pinyintest::appendU32(bytes, 1);
         pinyintest::appendU32(bytes, 1);
         bytes += pinyintest::entry("\xea\xb0\x80", {"\xe5\x8a\xa0"});
         write_bytes(p, bytes);
     }},
    {"layout", uint64_t(glyphon::LanguagePackLoader::maxLayoutBytes), 1, 2,
     [](const fs::path &) {
         return Read([](const std::string &p) {
             QString error;
             glyphon::KeyboardLayout layout =
                 glyphon::LanguagePackLoader::loadFromFile(QString::fromStdString(p), &error);
             return qt_answer(layout.isValid(), error);
         });
     },
     [](const fs::path &p) { write_file(p, layout_text()); }},
};

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Fifo: return "Fifo";
    case Kind::Directory: return "Directory";
    case Kind::SymlinkToFifo: return "SymlinkToFifo";
    case Kind::OneOverCap: return "OneOverCap";
    case Kind::SparseHuge: return "SparseHuge";
    }
    return "";
}

std::string file_name(const Reader &r) {
    if (std::string(r.name) == "settings") return "orvik_auth.conf";
    return "file";
}

class HostileFile : public ::testing::TestWithParam<std::tuple<size_t, Kind>> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hostile_files.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Makes the hostile object at path; answers the FIFO that a blocked reader waits on, if any.
    fs::path make(Kind kind, const fs::path &path, uint64_t cap) {
        switch (kind) {
        case Kind::Fifo: EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); return path;
        case Kind::Directory: fs::create_directory(path); return {};
        case Kind::SymlinkToFifo: {
            fs::path fifo = dir_ / "fifo";
            EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            fs::create_symlink(fifo, path);
            return fifo;
        }
        case Kind::OneOverCap:
        case Kind::SparseHuge: {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            EXPECT_GE(fd, 0);
            uint64_t size = kind == Kind::OneOverCap ? cap + 1 : (uint64_t(64) << 30);
            EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
            ::close(fd);
            return {};
        }
        }
        return {};
    }
    fs::path dir_;
};

TEST_P(HostileFile, IsRefusedAtOnceAndTheReaderKeepsWorking) {
    const Reader &r = kReaders[std::get<0>(GetParam())];
    const Kind kind = std::get<1>(GetParam());
    const fs::path path = dir_ / file_name(r);
    const Read read = r.make(dir_);
    const fs::path fifo = make(kind, path, r.cap);

    auto answer = std::async(std::launch::async, [&] { return read(path.string()); });
    if (answer.wait_for(500ms) != std::future_status::ready) {
        ADD_FAILURE() << r.name << " blocked on " << kind_name(kind);
        // Release the reader: a writer on the other end lets its open return.
        int fd = fifo.empty() ? -1 : ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        answer.wait();
        if (fd >= 0) ::close(fd);
        return;
    }
    const bool oversized = kind == Kind::OneOverCap || kind == Kind::SparseHuge;
    EXPECT_EQ(answer.get(), oversized ? r.too_large : r.cannot_read) << r.name << " / " << kind_name(kind);

    // The same reader, handed a good file, still reads it.
    std::error_code ec;
    fs::remove_all(path, ec);
    r.good(path);
    EXPECT_EQ(read(path.string()), 0) << r.name;
}

INSTANTIATE_TEST_SUITE_P(EveryReader, HostileFile,
                         ::testing::Combine(::testing::Range(size_t(0), std::size(kReaders)),
                                            ::testing::Values(Kind::Fifo, Kind::Directory, Kind::SymlinkToFifo,
                                                              Kind::OneOverCap, Kind::SparseHuge)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, Kind>> &info) {
                             std::string name = kReaders[std::get<0>(info.param)].name;
                             for (char &c : name)
                                 if (c == ' ') c = '_';
                             return name + "_" + kind_name(std::get<1>(info.param));
                         });

}  // namespace
