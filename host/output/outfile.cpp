// outfile - outputs written in place or through a temporary file.
#include "fcoutput.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace fchost {
namespace {

// Temporary files being written, for the signal handler: a run that is
// interrupted removes them and dies of the same signal.
constexpr int kSlots = 32;
char pendingPath[kSlots][PATH_MAX];
volatile sig_atomic_t pendingUsed[kSlots];

extern "C" void removePendingAndDie(int sig)
{
    for (int i = 0; i < kSlots; ++i)
        if (pendingUsed[i])
            unlink(pendingPath[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watchSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) // nohup and the like: stay ignored
            continue;
        struct sigaction sa {};
        sa.sa_handler = removePendingAndDie;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

int watchTemp(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (!pendingUsed[i]) {
            std::memcpy(pendingPath[i], path.c_str(), path.size() + 1);
            pendingUsed[i] = 1;
            watchSignals();
            return i;
        }
    return -1;
}

void forgetTemp(int slot)
{
    if (slot >= 0)
        pendingUsed[slot] = 0;
}

// Remove NAME.partial-XXXXXX files in dir that no live writer holds.
void removeStale(const fs::path &dir, const std::string &prefix)
{
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string path = (dir / name).string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {
        }, named{};
        const bool stale = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                           held.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            unlink(path.c_str());
        close(fd);
    }
    closedir(d);
}

std::string reason(int err)
{
    return std::strerror(err ? err : EIO);
}

// The descriptor a name like /dev/stdout or /dev/fd/3 stands for, or -1.
// Those are written through the descriptor itself: reopening them would
// lose the shell's append mode and position, and replacing the file they
// lead to would throw away what is already there.
int descriptorOf(const std::string &path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char *dir : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string prefix = dir;
        if (path.size() <= prefix.size() || path.size() > prefix.size() + 4 ||
            path.compare(0, prefix.size(), prefix) != 0)
            continue;
        int fd = 0;
        for (size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

} // namespace

std::string partialPrefix(const std::string &target)
{
    return fs::path(target).filename().string() + ".partial-";
}

bool writesInPlace(const std::string &path)
{
    if (path == "-" || descriptorOf(path) >= 0)
        return true;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
           !S_ISBLK(st.st_mode);
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string &path)
{
    std::unique_ptr<OutputFile> out(new OutputFile);
    out->path_ = path;
    out->name_ = path == "-" ? "standard output" : path;
    if (path == "-") {
        out->file_ = stdout;
        out->stdout_ = true;
        return out;
    }
    if (path.empty())
        throw Error("empty output name");
    if (const int fd = descriptorOf(path); fd >= 0) {
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        out->file_ = own >= 0 ? fdopen(own, "wb") : nullptr;
        if (!out->file_) {
            const int err = errno;
            if (own >= 0)
                close(own);
            throw Error(path + ": cannot open: " + reason(err));
        }
        out->stdout_ = fd == STDOUT_FILENO;
        return out;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw Error(path + ": is a directory");
        if (S_ISBLK(st.st_mode))
            throw Error(path + ": is a block device (a disk), not a printer or a file");
        if (!S_ISREG(st.st_mode)) {
            out->openDirect();
            return out;
        }
        out->mode_ = st.st_mode & 07777;
        out->keepMode_ = true;
        // Through a symbolic link the file it names is replaced, not the link.
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::error_code ec;
            const fs::path real = fs::canonical(path, ec);
            if (!ec) {
                out->openTemp(real.string());
                return out;
            }
        }
    }
    out->openTemp(path);
    return out;
}

void OutputFile::openDirect()
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Error(path_ + ": cannot open: " + reason(errno));
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int err = errno;
        close(fd);
        throw Error(path_ + ": cannot open: " + reason(err));
    }
}

void OutputFile::openTemp(const std::string &target)
{
    const fs::path t(target);
    const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        throw Error(path_ + ": cannot create: " + dir.string() + ": " + reason(errno));
    if (!S_ISDIR(st.st_mode))
        throw Error(path_ + ": cannot create: " + dir.string() + " is not a directory");
    const std::string prefix = partialPrefix(target);
    removeStale(dir, prefix);
    std::string tmpl;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmpl = (dir / (prefix + "XXXXXX")).string();
        fd = mkstemp(tmpl.data());
        if (fd < 0)
            break;
        // Locked at once, and still there: another run cleaning up may have
        // taken the file in the moment before the lock.
        // (A file system without locks leaves the file unlocked, and then
        // no run takes it for stale either.)
        const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat made {};
        if (taken || fstat(fd, &made) != 0 || made.st_nlink == 0) {
            close(fd);
            fd = -1;
            errno = EAGAIN;
        }
    }
    if (fd < 0) {
        const int err = errno;
        // The stream is written beside the output first: say that this failed,
        // not that the output is missing.
        throw Error(path_ + ": cannot create a temporary file in " + dir.string() + ": " +
                    (err == ENOENT ? std::string("the file system takes no new files there")
                                   : reason(err)));
    }
    target_ = target;
    temp_ = tmpl;
    slot_ = watchTemp(temp_);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int err = errno;
        close(fd);
        unlink(temp_.c_str());
        forgetTemp(slot_);
        temp_.clear();
        throw Error(path_ + ": cannot create: " + reason(err));
    }
}

OutputFile::~OutputFile()
{
    if (file_ && file_ != stdout)
        std::fclose(file_);
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        forgetTemp(slot_);
    }
    if (held_ >= 0)
        close(held_);
}

bool OutputFile::write(const void *bytes, size_t count)
{
    bytes_ += count;
    errno = 0;
    if (std::fwrite(bytes, 1, count, file_) == count)
        return true;
    if (writeErrno_ == 0)
        writeErrno_ = errno ? errno : EIO;
    return false;
}

std::string OutputFile::failure() const
{
    return writeErrno_ ? std::string(": ") + std::strerror(writeErrno_) : std::string();
}

void OutputFile::finish(bool keepLock)
{
    if (!file_)
        return; // finished before
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int err = ok ? 0 : writeErrno_ ? writeErrno_ : errno;
    if (file_ == stdout) {
        file_ = nullptr;
        if (!ok)
            throw Error(name_ + ": write error: " + reason(err));
        return;
    }
    // A duplicate of the descriptor keeps the lock on a temporary file
    // through the close and the rename, so no later run takes it for a stale
    // one.
    held_ = temp_.empty() ? -1 : dup(fileno(file_));
    if (ok && held_ >= 0) {
        // mkstemp made the file private: give it the mode of the file it
        // replaces, or the usual one.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(held_, keepMode_ ? mode_ : 0666 & ~mask);
    }
    errno = 0;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    file_ = nullptr;
    if (!keepLock && held_ >= 0) {
        close(held_);
        held_ = -1;
    }
    if (!ok)
        throw Error(name_ + ": write error: " + reason(err));
}

void OutputFile::publish()
{
    if (file_)
        throw Error(name_ + ": not finished before it is put in place");
    if (!temp_.empty()) {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            throw Error(name_ + ": cannot write: " + reason(errno));
        forgetTemp(slot_);
        temp_.clear();
    }
    if (held_ >= 0) {
        close(held_);
        held_ = -1;
    }
}

void OutputFile::commit()
{
    finish();
    publish();
}

void commitAll(const std::vector<std::unique_ptr<OutputFile>> &outputs)
{
    for (const auto &out : outputs)
        out->finish();
    for (const auto &out : outputs)
        out->publish();
}

} // namespace fchost
