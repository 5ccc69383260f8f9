// device_file.cpp - the app's file: device scheme (see device_file.h).
//
// A device opened for a job (openJobFileDevice) opens its file at once, so
// that a job whose file cannot be opened ends with the reason.  A device
// PAPPL opens on its own (one for every job, which the app's jobs never
// write to, and one for maintenance) opens its file at the first write, so
// that no empty file is left in a directory and no FIFO is opened that
// nobody writes to.
#include "device_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fcapp {

namespace {

using Clock = std::chrono::steady_clock;

// Longest a FIFO may go without a reader (to open it, or, for a device
// opened without a job, to take more bytes).  A job's own device waits on
// a stalled reader until the job is cancelled.
constexpr auto kFifoWait = std::chrono::seconds(30);
constexpr auto kRetry = std::chrono::milliseconds(100);
constexpr int kPollMs = 250;
constexpr mode_t kFileMode = 0640;
// Longest part of a job's name in the name of its file.
constexpr size_t kMaxNameBytes = 128;
// File names tried in a directory before the job gives up.
constexpr int kMaxNameTries = 1000;

enum class Kind { Directory, Regular, Fifo, Character };

struct FileDevice {
    ~FileDevice()
    {
        if (fd >= 0)
            close(fd);
        if (dirFd >= 0)
            close(dirFd);
    }

    pappl_device_t *device = nullptr;
    pappl_job_t *job = nullptr; // the job it was opened for, if any
    std::string resource;       // the URI's path
    std::string ext = "prn";
    std::string name; // the job's name, for a file in a directory
    Kind kind = Kind::Regular;
    bool opened = false;
    int dirFd = -1;
    std::string fileName; // the file made in the directory
    std::string path;     // the file written, for messages
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string error; // the first failure; nothing is written after it
};

// Set by the app's file scheme when PAPPL registers it: only then is a
// file: device's data a FileDevice.
std::atomic<bool> schemeAdded{false};
// The job a device is being opened for on this thread, and why it failed.
thread_local pappl_job_t *openingFor = nullptr;
thread_local std::string openFailure;

FileDevice *dataOf(pappl_device_t *device)
{
    return schemeAdded ? static_cast<FileDevice *>(papplDeviceGetData(device)) : nullptr;
}

void reportOnJob(pappl_job_t *job, const std::string &why)
{
    papplJobSetMessage(job, "%s", why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
}

// The device's first failure, logged and, for a job's device, its message
// at once: PAPPL may mark the job aborted before the job's callbacks end.
bool fail(FileDevice &d, const std::string &why)
{
    if (d.error.empty()) {
        d.error = why;
        papplDeviceError(d.device, "%s", why.c_str());
        if (d.job)
            reportOnJob(d.job, why);
    }
    return false;
}

// The end of a cancelled job (or of the server): no fault of the device.
bool stopQuietly(FileDevice &d, const std::string &why)
{
    if (d.error.empty())
        d.error = why;
    return false;
}

bool failErrno(FileDevice &d, const char *what, const std::string &path)
{
    const int error = errno;
    return fail(d, std::string(what) + " '" + path + "': " + strerror(error));
}

bool givingUp(pappl_job_t *job)
{
    return job && (papplJobIsCanceled(job) ||
                   !papplSystemIsRunning(papplPrinterGetSystem(papplJobGetPrinter(job))));
}

// A name fit for a file: control bytes, bytes beyond ASCII and '/' become
// '_', as in the names PAPPL's own file device makes.
std::string safeName(const std::string &name, size_t limit)
{
    std::string safe = name.substr(0, limit);
    for (char &c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (u < ' ' || u >= 0x7f || c == '/')
            c = '_';
    }
    return safe;
}

bool parseUri(FileDevice &d, const char *uri)
{
    char scheme[32], userpass[32], host[256], resource[1024];
    int port = 0;
    if (!uri ||
        httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return fail(d, std::string("Bad file device URI '") + (uri ? uri : "") + "'");
    if (char *options = strchr(resource, '?')) {
        *options++ = '\0';
        if (!strncmp(options, "ext=", 4) && options[4])
            d.ext = safeName(options + 4, 16);
    }
    if (!*resource)
        return fail(d, std::string("No path in the file device URI '") + uri + "'");
    d.resource = resource;
    return true;
}

bool findKind(FileDevice &d)
{
    struct stat st;
    if (stat(d.resource.c_str(), &st)) {
        if (errno != ENOENT)
            return failErrno(d, "Unable to use", d.resource);
        d.kind = Kind::Regular; // made at the first open
    } else if (S_ISDIR(st.st_mode)) {
        d.kind = Kind::Directory;
    } else if (S_ISREG(st.st_mode)) {
        d.kind = Kind::Regular;
    } else if (S_ISFIFO(st.st_mode)) {
        d.kind = Kind::Fifo;
    } else if (S_ISCHR(st.st_mode)) {
        d.kind = Kind::Character;
    } else {
        return fail(d, "'" + d.resource + "' is not a directory, file, FIFO or character device");
    }
    d.path = d.resource;
    return true;
}

// The n-th name tried for the job's file in a directory: the job's name,
// then with the printer and job ids (or, for a device opened without a
// job, the time) and a count.
std::string candidateName(const FileDevice &d, const std::string &base, int n, time_t now)
{
    // Appended piece by piece: GCC 12 at -O3 takes the temporaries of a
    // chain of + for overlapping copies (-Werror=restrict).
    std::string name = base;
    const auto part = [&name](long long v) {
        name.push_back('-');
        name.append(std::to_string(v));
    };
    if (n > 0 && d.job) {
        part(papplPrinterGetID(papplJobGetPrinter(d.job)));
        part(papplJobGetID(d.job));
    } else if (n > 0) {
        part(static_cast<long long>(now));
    }
    if (n > 1)
        part(n);
    name.push_back('.');
    name.append(d.ext);
    return name;
}

// A new file in the directory, never one that exists (nor a link).
bool createJobFile(FileDevice &d)
{
    d.dirFd = open(d.resource.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.dirFd < 0)
        return failErrno(d, "Unable to open the directory", d.resource);
    const std::string base = safeName(d.name.empty() ? "job" : d.name, kMaxNameBytes);
    const time_t now = time(nullptr);
    for (int n = 0; n < kMaxNameTries; ++n) {
        const std::string name = candidateName(d, base, n, now);
        d.fd = openat(d.dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kFileMode);
        if (d.fd >= 0) {
            d.fileName = name;
            d.path = d.resource + "/" + name;
            return true;
        }
        if (errno != EEXIST)
            return failErrno(d, "Unable to create", d.resource + "/" + name);
    }
    return fail(d, "No free file name in '" + d.resource + "' for " + base);
}

// The FIFO opened once a reader has its end open.
bool openFifo(FileDevice &d)
{
    const auto giveUp = Clock::now() + kFifoWait;
    bool said = false;
    for (;;) {
        d.fd = open(d.resource.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (d.fd >= 0)
            return true;
        if (errno != ENXIO)
            return failErrno(d, "Unable to open", d.resource);
        if (givingUp(d.job))
            return stopQuietly(d, "Stopped waiting for a reader of '" + d.resource + "'");
        if (Clock::now() > giveUp)
            return fail(d, "No reader opened the FIFO '" + d.resource + "' in " +
                               std::to_string(kFifoWait.count()) + " seconds");
        if (!said && d.job)
            papplLogJob(d.job, PAPPL_LOGLEVEL_INFO, "Waiting for a reader of '%s'.",
                        d.resource.c_str());
        said = true;
        std::this_thread::sleep_for(kRetry);
    }
}

bool isKind(const struct stat &st, Kind kind)
{
    switch (kind) {
    case Kind::Directory:
    case Kind::Regular: return S_ISREG(st.st_mode);
    case Kind::Fifo: return S_ISFIFO(st.st_mode);
    case Kind::Character: return S_ISCHR(st.st_mode);
    }
    return false;
}

bool openNow(FileDevice &d)
{
    d.opened = true;
    switch (d.kind) {
    case Kind::Directory:
        if (!createJobFile(d))
            return false;
        break;
    case Kind::Regular:
        d.fd = open(d.resource.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    kFileMode);
        break;
    case Kind::Character: d.fd = open(d.resource.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); break;
    case Kind::Fifo:
        if (!openFifo(d))
            return false;
        break;
    }
    if (d.fd < 0)
        return failErrno(d, "Unable to open", d.resource);
    // What was opened is what was looked at: the path was not swapped.
    struct stat st;
    if (fstat(d.fd, &st) || !isKind(st, d.kind))
        return fail(d, "'" + d.path + "' changed while it was opened");
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    if (d.job)
        papplLogJob(d.job, PAPPL_LOGLEVEL_INFO, "Writing to '%s'.", d.path.c_str());
    return true;
}

// One write; into a FIFO whose reader has gone it fails with EPIPE rather
// than raising SIGPIPE, which would end the server.
ssize_t writeOnce(const FileDevice &d, const void *buffer, size_t bytes)
{
    if (d.kind != Kind::Fifo)
        return write(d.fd, buffer, bytes);
    sigset_t pipeSignal, old, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = write(d.fd, buffer, bytes);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

// Wait for a full FIFO to take bytes again.
bool awaitWritable(FileDevice &d, Clock::time_point lastProgress)
{
    for (;;) {
        pollfd p = {d.fd, POLLOUT, 0};
        if (poll(&p, 1, kPollMs) > 0)
            return true;
        if (givingUp(d.job))
            return stopQuietly(d, "The job stopped while '" + d.path + "' took no more bytes");
        if (!d.job && Clock::now() - lastProgress > kFifoWait)
            return fail(d, "Nothing read the FIFO '" + d.path + "' for " +
                               std::to_string(kFifoWait.count()) + " seconds");
    }
}

ssize_t writeFile(pappl_device_t *device, const void *buffer, size_t bytes)
{
    FileDevice *d = dataOf(device);
    if (!d || !d->error.empty())
        return -1;
    if (!d->opened && !openNow(*d))
        return -1;
    const auto *p = static_cast<const char *>(buffer);
    size_t left = bytes;
    auto lastProgress = Clock::now();
    while (left > 0) {
        const ssize_t n = writeOnce(*d, p, left);
        if (n > 0) {
            p += n;
            left -= size_t(n);
            lastProgress = Clock::now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!awaitWritable(*d, lastProgress))
                return -1;
        } else {
            if (n == 0)
                errno = EIO;
            failErrno(*d, "Unable to write to", d->path);
            return -1;
        }
    }
    return ssize_t(bytes);
}

bool openFile(pappl_device_t *device, const char *uri, const char *name)
{
    auto d = std::make_unique<FileDevice>();
    d->device = device;
    d->job = openingFor;
    d->name = name ? name : "";
    if (!parseUri(*d, uri) || !findKind(*d) || (d->job && !openNow(*d))) {
        openFailure = d->error;
        return false;
    }
    papplDeviceSetData(device, d.release());
    return true;
}

void closeFile(pappl_device_t *device)
{
    delete dataOf(device);
    papplDeviceSetData(device, nullptr);
}

bool sameFile(const struct stat &st, const FileDevice &d)
{
    return st.st_dev == d.dev && st.st_ino == d.ino;
}

// Everything reached the file, and the file is still where it was made.
bool checkWritten(FileDevice &d)
{
    if (d.kind != Kind::Regular && d.kind != Kind::Directory)
        return true;
    if (fdatasync(d.fd))
        return failErrno(d, "Unable to write to", d.path);
    struct stat st, dirNow, dirThen;
    bool there = fstat(d.fd, &st) == 0 && st.st_nlink > 0;
    if (there && d.kind == Kind::Directory)
        there = fstatat(d.dirFd, d.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameFile(st, d) && stat(d.resource.c_str(), &dirNow) == 0 &&
                fstat(d.dirFd, &dirThen) == 0 && dirNow.st_dev == dirThen.st_dev &&
                dirNow.st_ino == dirThen.st_ino;
    else if (there)
        there = lstat(d.resource.c_str(), &st) == 0 && sameFile(st, d);
    if (!there)
        return fail(d, "'" + d.path + "' was removed or replaced while the job was written");
    return true;
}

void logToJob(const char *message, void *job)
{
    papplLogJob(static_cast<pappl_job_t *>(job), PAPPL_LOGLEVEL_ERROR, "%s", message);
}

} // namespace

void addFileScheme()
{
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, openFile, closeFile, nullptr,
                         writeFile, nullptr, nullptr);
    schemeAdded = true;
}

bool isFileDeviceUri(const char *uri)
{
    return uri && !strncmp(uri, "file:", 5);
}

pappl_device_t *openJobFileDevice(pappl_job_t *job, const char *uri)
{
    openingFor = job;
    openFailure.clear();
    pappl_device_t *device = papplDeviceOpen(uri, papplJobGetName(job), logToJob, job);
    openingFor = nullptr;
    if (!device && openFailure.empty())
        reportOnJob(job, "Unable to open the printer's device");
    if (!device)
        return nullptr;
    if (!dataOf(device))
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The app's file device is not in use.");
    return device;
}

bool finishJobFileDevice(pappl_device_t *device, bool ok)
{
    FileDevice *d = device ? dataOf(device) : nullptr;
    if (!d)
        return ok;
    papplDeviceFlush(device);
    if (d->error.empty() && d->opened)
        checkWritten(*d);
    return ok && d->error.empty();
}

} // namespace fcapp
