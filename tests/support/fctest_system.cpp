// Temporary directories, files and child processes for the tests.
#include "fctest_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs child programs for tests and handles their scratch directories and files. A Child starts
// its program in the constructor with a pipe on each standard stream; write, waitForError and
// finish then all read output through pump, which gathers it in result_ and marks an ended stream
// by setting its descriptor to -1. That shared draining keeps a program from stalling on a full
// output pipe while the test is busy elsewhere. The run function is the whole sequence in one
// call: start, feed, finish.
extern char **environ;

namespace fctest {

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char templ[] = "/tmp/fc-test-XXXXXX";
    const char *made = ::mkdtemp(templ);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path = made;
}

TempDir::~TempDir()
{
    // Passing an error code keeps remove_all from reporting failures by exception, which must not
    // leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    // A program that stops reading its input (one refusing its options)
    // makes write fail with EPIPE, not kill the test.
    static const bool quietPipes = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)quietPipes;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the program. If it held the write end of
    // its own input, it would never see end of file there. The copies dup2 makes on 0, 1 and 2
    // stay open.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> fullEnv;
    for (char **e = environ; *e; ++e)
        fullEnv.emplace_back(*e);
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    // Pointers are taken only once fullEnv is complete, since growing it could move the strings.
    for (const auto &e : fullEnv)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // The filters ignore SIGPIPE themselves; start them with default signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // args[0] is used as a path without a PATH search, so argv must not be empty. Errors come back
    // as the return value, not in errno.
    const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    }
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            ::close(fd);
}

void Child::pump(int timeoutMs)
{
    // poll skips negative descriptors, so a stream already ended needs no special case.
    struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    char buf[65536];
    // A hangup must lead to a read too: it collects what is left, then returns 0, which closes the
    // stream.
    if (out_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0)
            result_.out.insert(result_.out.end(), buf, buf + n);
        else {
            ::close(out_);
            out_ = -1;
        }
    }
    if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n > 0)
            result_.err.append(buf, size_t(n));
        else {
            ::close(err_);
            err_ = -1;
        }
    }
}

bool Child::write(const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < bytes.size() && in_ >= 0) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The input pipe is non-blocking; EAGAIN means it is full, perhaps because the program is
        // itself blocked writing output.
        pump(10); // let the program drain its output while we wait
    }
    return done == bytes.size();
}

void Child::closeInput()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

bool Child::waitForError(const std::string &text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Searches everything gathered so far, so text that arrived during an earlier call matches at
    // once.
    while (result_.err.find(text) == std::string::npos) {
        if ((out_ < 0 && err_ < 0) || std::chrono::steady_clock::now() > deadline)
            return false;
        pump(50);
    }
    return true;
}

void Child::signal(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}

Result Child::finish()
{
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline)
        pump(100);
    int status = 0;
    if (pid_ > 0) {
        if (out_ >= 0 || err_ >= 0)
            ::kill(pid_, SIGKILL); // hung: the test fails on the status below
        ::waitpid(pid_, &status, 0);
        // Once reaped, the pid may be reused, so signal and the destructor must not touch it.
        pid_ = -1;
        // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result_;
}

Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::vector<uint8_t> &input)
{
    Child child(argv, env);
    // The result is ignored because a program may rightly exit without reading its input; finish
    // still reports its status.
    child.write(input);
    return child.finish();
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> readBytes(const std::string &path)
{
    const std::string text = readText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace fctest
