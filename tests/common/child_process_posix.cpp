#include "tests/common/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zentab::test {

ChildResult RunChild(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    ChildResult result;
    int aFd[2];
    if (::pipe2(aFd, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aFd[1], STDOUT_FILENO);

    std::string strExe = exe.string();
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    argv.push_back(strExe.data());
    for (std::string& arg : argStore) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, strExe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(aFd[1]);
    if (rc != 0) {
        ::close(aFd[0]);
        return result;
    }
    char buffer[4096];
    while (true) {
        const ssize_t cb = ::read(aFd[0], buffer, sizeof buffer);
        if (cb < 0 && errno == EINTR) {
            continue;
        }
        if (cb <= 0) {
            break;
        }
        result.strOut.append(buffer, static_cast<std::size_t>(cb));
    }
    ::close(aFd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.nExitCode = WEXITSTATUS(status);
    }
    return result;
}

std::filesystem::path ExecutableDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

} // namespace zentab::test
