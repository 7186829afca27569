// ServerProcess — the process and file helpers of the test server fixtures.
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace halvo::testing {

bool writeText(const std::string &path, const std::string &text)
{
    // The file is truncated first, and the stream's state after the write is the result, so a
    // failed open or a failed write both give false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string readText(const std::string &path)
{
    // A file that cannot be opened leaves nothing to copy, so the result is an empty string rather
    // than an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool tcpConnects(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One blocking attempt on loopback: a closed port is refused at once, so false means nothing
    // listens right now.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &logPath)
{
    // The pointer array is built before the fork from argv's own strings, so the child only opens,
    // duplicates and execs.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Appending lets several commands share one log, as the fixture's run() does with
        // commands.log.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // -1 comes straight from a failed fork; the child never gets here, since exec replaces it or
    // _exit(127) ends it.
    return pid;
}

bool runToEnd(const std::vector<std::string> &argv, const std::string &logPath)
{
    pid_t pid = spawn(argv, logPath);
    int status = 0;
    // A child ended by a signal or exiting nonzero counts as failure; 127 also covers an exec that
    // failed.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Listening waitUntilListening(pid_t pid, const std::vector<int> &ports, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An exited child is reaped here, so the caller must not wait for it again.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return Listening::Exited;
        bool all = true;
        for (int port : ports)
            all = all && tcpConnects(port);
        if (all)
            return Listening::Yes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Listening::TimedOut;
}

void stopProcess(pid_t pid)
{
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid gives 0 while the child runs; a reaped child or an error also ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace halvo::testing
