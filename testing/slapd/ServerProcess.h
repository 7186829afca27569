// ServerProcess — what the test server fixtures share: files written and read whole, a child process
// with its output in a log, a TCP probe on loopback, and a stop by the child's own pid.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace halvo::testing {

bool writeText(const std::string &path, const std::string &text);
std::string readText(const std::string &path);
// Whether a TCP connection to 127.0.0.1:port is accepted now.
bool tcpConnects(int port);
// Forks and execs argv (argv[0] a path) with stdout and stderr appended to logPath; the child's pid,
// or -1.
pid_t spawn(const std::vector<std::string> &argv, const std::string &logPath);
// Runs argv to its end; true when it exited with 0.
bool runToEnd(const std::vector<std::string> &argv, const std::string &logPath);
// How waiting for a started server ended.
enum class Listening { Yes, Exited, TimedOut };
// Waits up to seconds until every one of ports accepts connections on 127.0.0.1, or the child pid
// has exited (it is then reaped).
Listening waitUntilListening(pid_t pid, const std::vector<int> &ports, int seconds);
// TERM, then KILL after a grace period of ten seconds; waits for the child either way.
void stopProcess(pid_t pid);

} // namespace halvo::testing
