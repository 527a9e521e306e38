// A file size limit (ulimit -f) while the input is copied to its temporary
// file: the copy fails with EFBIG, and the process neither dies of SIGXFSZ
// nor keeps any trace of it (the signal blocked, pending or ignored).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "io/input.h"

using namespace Lorvane;

namespace {

enum Outcome { kCopyRefused = 0, kOpened, kOtherError, kSignalBlocked, kSignalPending, kDispositionChanged, kSetUp };

// In a child process, which the limit and the signal may not outlive: the
// instance on a pipe, opened by path, under a limit of 100 bytes.
int openUnderLimit(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return kSetUp;
    close(ends[1]);
    struct rlimit limit {100, 100};
    signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return kSetUp;
    std::string path = "/dev/fd/" + std::to_string(ends[0]);
    InputError error;
    FILE* file = openInstance(path.c_str(), &error);
    int why = errno;
    if (file) return kOpened;
    if (error != InputError::spoolFailed || why != EFBIG) return kOtherError;
    sigset_t mask, pending;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    struct sigaction action;
    sigaction(SIGXFSZ, nullptr, &action);
    if (sigismember(&mask, SIGXFSZ)) return kSignalBlocked;
    if (sigismember(&pending, SIGXFSZ)) return kSignalPending;
    if (action.sa_handler != SIG_DFL) return kDispositionChanged;
    return kCopyRefused;
}

}  // namespace

TEST(InputFileSizeLimit, CopyFailsWithEfbigAndLeavesTheSignalAsItWas) {
    std::string text;
    for (int i = 1; i <= 200; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %d -%d 0\n", i % 9 + 1, i, i + 1);
        text += line;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(openUnderLimit(text));
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    const char* const meaning[] = {"", "the copy succeeded", "another error or errno", "SIGXFSZ left blocked",
                                   "SIGXFSZ left pending", "SIGXFSZ's disposition changed", "the set-up failed"};
    EXPECT_EQ(WEXITSTATUS(status), kCopyRefused) << meaning[WEXITSTATUS(status) % 7];
}
