// Runs one attempt in each of several child processes at the same moment, each on its own
// connection to the database, and collects their answers: the way two stations (or an attacker's
// scripts) reach one authentication database at once.
#ifndef PROCESS_BURST_H
#define PROCESS_BURST_H

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace authtest {

// An answer that is not a result code of the library: the child could not start or died.
constexpr int kBurstNoAnswer = 1000;

// Forks count children that wait until all exist, then run attempt() once (the library opened in
// the child by attempt itself) and exit with its answer, a result code 0 to -127. The parent must
// hold no open connection of its own while the children run. Answers the codes in child order.
inline std::vector<int> run_burst(int count, const std::function<int()> &attempt) {
    std::vector<int> answers;
    int gate[2];
    if (pipe(gate) != 0) return answers;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte = 0;
            // The gate opens for everyone at once when the parent closes its end.
            if (read(gate[0], &byte, 1) < 0) _exit(255);
            const int rc = attempt();
            _exit(rc <= 0 && rc >= -127 ? -rc : 255);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
            answers.push_back(kBurstNoAnswer);
        } else {
            answers.push_back(-WEXITSTATUS(status));
        }
    }
    return answers;
}

}  // namespace authtest

#endif
