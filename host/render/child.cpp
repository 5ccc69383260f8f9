// A helper program as a bounded child process.
#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fchost {
namespace {

constexpr size_t kMaxMessage = 4096;
constexpr int kPipeBytes = 1 << 16;
constexpr int kPollMs = 250;
constexpr auto kExitWait = std::chrono::seconds(10);

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void limit(int resource, rlim_t value)
{
    const struct rlimit r = {value, value};
    setrlimit(resource, &r);
}

std::string systemError(const char *what, int err)
{
    return std::string(what) + ": " + strerror(err);
}

} // namespace

std::string findProgram(const std::string &name)
{
    const char *path = getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

ChildProcess::ChildProcess(ChildLimits limits, ChildHooks hooks)
    : limits_(limits), hooks_(std::move(hooks))
{
}

ChildProcess::~ChildProcess()
{
    stop();
    closeFd(out_);
    closeFd(err_);
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args)
{
    // Everything the child needs is made before fork: the parent may have
    // threads, so only system calls run between fork and exec.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC))
        return failure_ = systemError("pipe", errno), false;
    // A pipe small enough that what the child writes is still in the
    // processor's cache when it is read: pages of tens of megabytes pass
    // faster through 64 KiB than through a megabyte, on one core and on two
    // (the kernel may refuse, which costs only speed).
    fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);
    if (pipe2(err, O_CLOEXEC)) {
        failure_ = systemError("pipe", errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const ChildLimits l = limits_;
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the parent ended before the line above
            _exit(127);
        dup2(devnull >= 0 ? devnull : out[1], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close_range(3, ~0u, 0);
        signal(SIGPIPE, SIG_DFL);
        limit(RLIMIT_AS, l.memoryBytes);
        limit(RLIMIT_CPU, l.cpuSeconds);
        limit(RLIMIT_FSIZE, l.fileBytes);
        limit(RLIMIT_CORE, 0);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    const int forkErrno = errno;
    if (devnull >= 0)
        close(devnull);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0) {
        failure_ = systemError("fork", forkErrno);
        return false;
    }
    // Here too, so that the group exists whichever side runs first.
    setpgid(pid_, pid_);
    lastOutput_ = std::chrono::steady_clock::now();
    return true;
}

void ChildProcess::takeLine(const std::string &line)
{
    if (line.empty())
        return;
    if (hooks_.message)
        hooks_.message(line);
    // The first error says most; else the last word.
    if (!sawError_)
        reason_ = line;
    if (line.find("rror") != std::string::npos)
        sawError_ = true;
}

void ChildProcess::readMessages()
{
    char buffer[1024];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || errno != EINTR) {
            takeLine(pending_);
            pending_.clear();
            closeFd(err_);
        }
        return;
    }
    pending_.append(buffer, size_t(n));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos || pending_.size() > kMaxMessage) {
        const size_t len = nl == std::string::npos ? kMaxMessage : nl;
        takeLine(pending_.substr(0, len));
        pending_.erase(0, nl == std::string::npos ? len : len + 1);
    }
}

ssize_t ChildProcess::read(void *buffer, size_t bytes)
{
    while (out_ >= 0) {
        if (hooks_.cancelled && hooks_.cancelled()) {
            cancelled_ = true;
            stop();
            return -1;
        }
        if (std::chrono::steady_clock::now() - lastOutput_ > limits_.stall) {
            failure_ = "the renderer produced nothing for " +
                       std::to_string(limits_.stall.count() / 1000) + " seconds";
            stop();
            return -1;
        }
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int n = poll(fds, err_ >= 0 ? 2 : 1, kPollMs);
        if (n < 0 && errno != EINTR)
            return failure_ = systemError("poll", errno), -1;
        if (n <= 0)
            continue;
        if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            readMessages();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(out_, buffer, bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return failure_ = systemError("read", errno), -1;
            if (got == 0)
                closeFd(out_);
            lastOutput_ = std::chrono::steady_clock::now();
            return got;
        }
    }
    return 0;
}

void ChildProcess::stop()
{
    if (pid_ <= 0)
        return;
    // The group holds anything the child started; the child itself is
    // killed in case the group was never made.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool ChildProcess::finish()
{
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (err_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {err_, POLLIN, 0};
        if (poll(&fd, 1, kPollMs) > 0)
            readMessages();
    }
    if (pid_ > 0) {
        pid_t r;
        while ((r = waitpid(pid_, &status_, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(20000);
        if (r == pid_)
            pid_ = -1;
        else
            stop();
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

} // namespace fchost
