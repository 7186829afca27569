// Runs the directory example program, which uses only the public header and the shared library,
// against a private directory server: a directory user signs in, validates and signs out.
#include "SlapdFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using halvo::testing::SlapdFixture;

// Runs program with args and answers its exit status, or -1 when it did not exit normally.
int run_program(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(LdapCycleExample, DirectoryUserSignsInValidatesAndSignsOut) {
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    SlapdFixture server(options);
    ASSERT_TRUE(server.start()) << server.error();
    char tmpl[] = "/tmp/orvik-ldap-cycle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    int rc = run_program({LDAP_CYCLE_PROGRAM, (dir / "auth.db").string(), server.ldapUri(), SlapdFixture::kSuffix,
                          "uid=%s,ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test", "alice",
                          SlapdFixture::kPersonPassword});
    fs::remove_all(dir);
    EXPECT_EQ(rc, 0);
}

}  // namespace
