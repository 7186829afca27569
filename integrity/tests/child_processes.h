// Runs test code in child processes that start at the same moment, for what only several
// processes sharing one database show. Used by the integrity and the audit tests.
#ifndef CHILD_PROCESSES_H
#define CHILD_PROCESSES_H

#include <cerrno>
#include <functional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Forks n children; child i waits until all are forked, runs body(i) and exits with its answer.
// Answers the wait status of each child (WIFEXITED / WEXITSTATUS / WIFSIGNALED read it).
inline std::vector<int> run_in_children(int n, const std::function<int(int)> &body) {
    int gate[2];
    std::vector<int> status;
    if (pipe(gate) != 0) return status;
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            // Returns once the parent closes its end: every child is then forked.
            while (read(gate[0], &c, 1) > 0) {}
            _exit(body(i));
        }
        if (pid > 0) pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : pids) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        status.push_back(st);
    }
    return status;
}

// True when the wait status is a normal exit with code 0.
inline bool exited_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

#endif  // CHILD_PROCESSES_H
