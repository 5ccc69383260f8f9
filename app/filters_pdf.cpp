// filters_pdf.cpp - PDF documents rendered by Ghostscript into 8-bit PWG
// raster at the job's media size, resolution and colour mode, and fed page
// by page to the driver's raster callbacks.
//
// Ghostscript runs as a child process from an argument vector (no shell),
// with -dSAFER, under limits on memory, processor time and file size, in a
// process group of its own.  The group is killed and the child reaped when
// the job is cancelled or fails, or when Ghostscript stops producing
// output; the kernel kills it when the thread that started it ends, so it
// never outlives the server (it reads the spool file itself and would
// otherwise render on until its next write).
#include "filters.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fcapp {

bool printPdf(pappl_job_t *job, pappl_device_t *device, void *data);

namespace {

constexpr rlim_t kGsMemoryBytes = rlim_t(1) << 30;
constexpr rlim_t kGsFileBytes = rlim_t(1) << 30;
constexpr rlim_t kGsCpuSeconds = 600;
// Longest Ghostscript may go without producing raster while we wait for it.
constexpr auto kGsStall = std::chrono::seconds(120);
constexpr size_t kMaxMessage = 4096;

// The first executable "gs" on PATH, found before forking.
std::string findGhostscript()
{
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/gs";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// One Ghostscript run: its raster on one pipe, its messages on another.
class Ghostscript {
  public:
    explicit Ghostscript(pappl_job_t *job) : job_(job) {}
    ~Ghostscript()
    {
        stop();
        closeFd(out_);
        closeFd(err_);
    }
    Ghostscript(const Ghostscript &) = delete;
    Ghostscript &operator=(const Ghostscript &) = delete;

    bool start(const std::vector<std::string> &args);
    // Raster bytes for libcups: -1 on cancel, stall or read error, 0 at end.
    static ssize_t read(void *self, unsigned char *buffer, size_t bytes);
    // Wait for the exit; true when Ghostscript exited with status 0.
    bool finish();
    // Kill it if it is still running.
    void stop();

    const std::string &failure() const { return failure_; }
    const std::string &lastMessage() const { return lastMessage_; }
    bool canceled() const { return canceled_; }

  private:
    ssize_t readRaster(unsigned char *buffer, size_t bytes);
    void readMessages();
    static void closeFd(int &fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    pappl_job_t *job_;
    pid_t pid_ = -1;
    int status_ = 0;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::string lastMessage_;
    std::string failure_;
    bool canceled_ = false;
    bool sawError_ = false;
    std::chrono::steady_clock::time_point lastOutput_;
};

void limit(int resource, rlim_t value)
{
    const struct rlimit r = {value, value};
    setrlimit(resource, &r);
}

bool Ghostscript::start(const std::vector<std::string> &args)
{
    const std::string gs = findGhostscript();
    if (gs.empty()) {
        failure_ = "Ghostscript (gs) is not installed";
        return false;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("gs"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC))
        return failure_ = std::string("pipe: ") + strerror(errno), false;
    if (pipe2(err, O_CLOEXEC)) {
        failure_ = std::string("pipe: ") + strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only system calls between fork and exec: the parent has threads.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the server ended before the line above
            _exit(127);
        dup2(devnull >= 0 ? devnull : out[1], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close_range(3, ~0u, 0);
        limit(RLIMIT_AS, kGsMemoryBytes);
        limit(RLIMIT_CPU, kGsCpuSeconds);
        limit(RLIMIT_FSIZE, kGsFileBytes);
        limit(RLIMIT_CORE, 0);
        execve(gs.c_str(), argv.data(), environ);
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
        failure_ = std::string("fork: ") + strerror(forkErrno);
        return false;
    }
    // Here too, so that the group exists whichever side runs first.
    setpgid(pid_, pid_);
    lastOutput_ = std::chrono::steady_clock::now();
    return true;
}

void Ghostscript::readMessages()
{
    char buffer[1024];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || errno != EINTR)
            closeFd(err_);
        return;
    }
    pending_.append(buffer, size_t(n));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos || pending_.size() > kMaxMessage) {
        const size_t len = nl == std::string::npos ? pending_.size() : nl;
        std::string line = pending_.substr(0, len);
        pending_.erase(0, nl == std::string::npos ? len : len + 1);
        if (line.empty())
            continue;
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "gs: %s", line.c_str());
        // The first error says most; else the last word.
        if (!sawError_)
            lastMessage_ = line;
        if (line.find("rror") != std::string::npos)
            sawError_ = true;
    }
}

ssize_t Ghostscript::read(void *self, unsigned char *buffer, size_t bytes)
{
    return static_cast<Ghostscript *>(self)->readRaster(buffer, bytes);
}

ssize_t Ghostscript::readRaster(unsigned char *buffer, size_t bytes)
{
    while (out_ >= 0) {
        if (papplJobIsCanceled(job_)) {
            canceled_ = true;
            stop();
            return -1;
        }
        if (std::chrono::steady_clock::now() - lastOutput_ > kGsStall) {
            failure_ = "Ghostscript produced nothing for " +
                       std::to_string(std::chrono::seconds(kGsStall).count()) + " seconds";
            stop();
            return -1;
        }
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int n = poll(fds, err_ >= 0 ? 2 : 1, 250);
        if (n < 0 && errno != EINTR)
            return -1;
        if (n <= 0)
            continue;
        if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            readMessages();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(out_, buffer, bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0)
                lastOutput_ = std::chrono::steady_clock::now();
            return got;
        }
    }
    return -1;
}

void Ghostscript::stop()
{
    if (pid_ <= 0)
        return;
    // The group holds anything Ghostscript started; the child itself is
    // killed in case the group was never made.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool Ghostscript::finish()
{
    // Its last messages, then its exit status.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (err_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {err_, POLLIN, 0};
        if (poll(&fd, 1, 250) > 0)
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

std::string points(int hundredthsMm)
{
    return std::to_string(double(hundredthsMm) * 72.0 / 2540.0);
}

// Ghostscript's arguments for the job's options.
std::vector<std::string> gsArguments(const pappl_pr_options_t &options, const char *file)
{
    const cups_page_header2_t &h = options.header;
    const bool gray = h.cupsNumColors == 1;
    std::vector<std::string> args = {"-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dNOINTERPOLATE",
                                     "-sstdout=%stderr",
                                     "-sDEVICE=pwgraster",
                                     "-r" + std::to_string(h.HWResolution[0]) + "x" +
                                         std::to_string(h.HWResolution[1]),
                                     gray ? "-dcupsColorSpace=18" : "-dcupsColorSpace=19",
                                     "-dcupsBitsPerColor=8",
                                     "-dDEVICEWIDTHPOINTS=" + points(options.media.size_width),
                                     "-dDEVICEHEIGHTPOINTS=" + points(options.media.size_length),
                                     "-dFIXEDMEDIA",
                                     "-dPDFFitPage"};
    if (options.first_page > 1)
        args.push_back("-dFirstPage=" + std::to_string(options.first_page));
    if (options.last_page > 0 && options.last_page < unsigned(INT_MAX))
        args.push_back("-dLastPage=" + std::to_string(options.last_page));
    args.push_back("-sOutputFile=-");
    args.push_back("-f");
    args.push_back(file);
    return args;
}

bool headerUsable(const cups_page_header2_t &h, std::string &why)
{
    if (h.cupsBitsPerColor != 8 || (h.cupsBitsPerPixel != 8 && h.cupsBitsPerPixel != 24) ||
        h.cupsWidth == 0 || h.cupsHeight == 0 ||
        h.cupsBytesPerLine != h.cupsWidth * (h.cupsBitsPerPixel / 8)) {
        why = "unexpected raster from Ghostscript";
        return false;
    }
    return true;
}

// What one run of Ghostscript printed.
struct RunResult {
    bool ok = true;
    bool started = false; // the driver's job was started
    unsigned pages = 0;
    std::string why;
};

// Feed every page of one Ghostscript run to the driver.
void printRun(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
              const pappl_pr_driver_data_t &driver, Ghostscript &gs, RunResult &run)
{
    // Nothing to read means Ghostscript printed no page; its exit says why.
    cups_raster_t *ras = cupsRasterOpenIO(Ghostscript::read, &gs, CUPS_RASTER_READ);
    if (!ras)
        return;
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    while (run.ok && cupsRasterReadHeader2(ras, &header)) {
        if (!headerUsable(header, run.why)) {
            run.ok = false;
            break;
        }
        if (!run.started) {
            if (!driver.rstartjob_cb(job, options, device)) {
                run.ok = false;
                break;
            }
            run.started = true;
        }
        const unsigned page = ++run.pages;
        options->header = header;
        if (!driver.rstartpage_cb(job, options, device, page)) {
            run.ok = false;
            break;
        }
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight && run.ok; ++y) {
            // Raster already read ahead must not outlast a cancel.
            if (y % 64 == 0 && papplJobIsCanceled(job)) {
                run.ok = false;
                break;
            }
            if (cupsRasterReadPixels(ras, line.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                run.ok = false;
                run.why = "Ghostscript's raster ended within page " + std::to_string(page);
            } else if (!driver.rwriteline_cb(job, options, device, y, line.data())) {
                run.ok = false;
            }
        }
        if (!run.ok)
            break;
        if (!driver.rendpage_cb(job, options, device, page)) {
            run.ok = false;
            break;
        }
        papplJobSetImpressionsCompleted(job, 1);
    }
    cupsRasterClose(ras);
}

} // namespace

bool printPdf(pappl_job_t *job, pappl_device_t *device, void *)
{
    auto lease = JobLease::acquire(job, device);
    if (!lease)
        return false;
    device = lease->device();
    const char *file = papplJobGetFilename(job);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, true);
    if (!file || !options) {
        papplJobDeletePrintOptions(options);
        return false;
    }
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    const std::vector<std::string> args = gsArguments(*options, file);

    // A failure of Ghostscript (it cannot read the document, stops, dies
    // within a page) is the document's; the driver reports its own.
    RunResult run;
    std::string gsFailure;
    const int copies = options->copies > 0 ? options->copies : 1;
    for (int copy = 0; copy < copies && run.ok && gsFailure.empty(); ++copy) {
        Ghostscript gs(job);
        if (!gs.start(args)) {
            gsFailure = gs.failure();
            break;
        }
        const unsigned before = run.pages;
        printRun(job, options, device, driver, gs, run);
        if (gs.canceled())
            break;
        if (!run.ok) {
            gs.stop();
            if (!run.why.empty())
                gsFailure = run.why;
            break;
        }
        const bool exited = gs.finish();
        if (!gs.failure().empty())
            gsFailure = gs.failure();
        else if (!exited || run.pages == before)
            gsFailure = gs.lastMessage().empty() ? "Ghostscript found no page to print"
                                                 : "Ghostscript: " + gs.lastMessage();
    }
    if (run.started && !driver.rendjob_cb(job, options, device))
        run.ok = false;
    papplJobDeletePrintOptions(options);

    if (papplJobIsCanceled(job))
        return false;
    if (!gsFailure.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The PDF document could not be printed: %s.",
                    gsFailure.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    return lease->finish(run.ok);
}

} // namespace fcapp
