// state.cpp - loading the state file, and the writer that keeps it.
#include "state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ink.h"
#include "pappl/restored_jobs.h"
#include "record.h"
#include "state_read.h"

namespace fcapp {

namespace {

using namespace std::chrono_literals;
using JobKey = std::pair<int, int>; // printer id, job id

// How long a new job waits for its state to be written.
constexpr auto kSaveWait = 5s;
// How often the writer looks again without being woken: PAPPL ends some
// jobs without an event.
constexpr auto kPollWithJobs = 1s;
constexpr auto kPollIdle = 5s;
// A save that keeps failing is logged again this often.
constexpr time_t kErrorRepeat = 60;

struct Writer {
    std::mutex mutex;
    std::condition_variable wake, written;
    uint64_t requested = 0, done = 0;
    bool running = false, stop = false;
    std::thread thread;
};

// Never destroyed: a thread still running at exit must find it.
Writer &writer()
{
    static Writer *w = new Writer;
    return *w;
}

// What the loader leaves to the writer; set before the writer starts,
// then the writer's alone, except the attribute files (filesMutex).
struct Files {
    pappl_system_t *system = nullptr;
    std::string path, spool;
    bool writable = true;     // false: the old file must be kept as it is
    std::string lastWritten;  // the text on disk, as far as known
    std::vector<int> toStart; // printers with restored pending jobs
    int printersCreated = 0;  // while loading
} files;

std::mutex filesMutex;
std::set<JobKey> attributeFiles; // jobs whose .ipp this server keeps

void logProblem(pappl_loglevel_t level, const char *what, const std::string &detail)
{
    papplLog(files.system, level, "%s%s", what, detail.c_str());
}

bool writeAll(int fd, const std::string &text)
{
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += size_t(n);
    }
    return true;
}

void syncDirectory(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// path.tmp written, flushed, renamed over path, the directory flushed: a
// crash or a full disk leaves either the old file or the new one.
bool writeFileAtomically(const std::string &path, const std::string &text, std::string &error)
{
    const std::string tmp = path + ".tmp";
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    error = ok ? "" : strerror(errno ? errno : EIO);
    if (close(fd) != 0 && ok) {
        ok = false;
        error = strerror(errno);
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = strerror(errno);
    }
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    syncDirectory(directoryOf(path));
    return true;
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keep a state that could not be read whole: moved aside, never
// overwritten.  When it cannot be moved, nothing is saved over it.
void moveAside(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        papplLog(files.system, PAPPL_LOGLEVEL_ERROR,
                 "'%s' is not a state file; nothing is saved over it.", path.c_str());
        files.writable = false;
        return;
    }
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &tm);
    std::string aside = path + ".bad-" + stamp;
    for (int n = 1; access(aside.c_str(), F_OK) == 0 && n < 100; ++n)
        aside = path + ".bad-" + stamp + "-" + std::to_string(n);
    if (rename(path.c_str(), aside.c_str()) == 0) {
        syncDirectory(directoryOf(path));
        papplLog(files.system, PAPPL_LOGLEVEL_ERROR,
                 "The state file '%s' was not read whole; it is kept as '%s'.", path.c_str(),
                 aside.c_str());
        return;
    }
    papplLog(files.system, PAPPL_LOGLEVEL_ERROR,
             "Unable to move the state file '%s' aside (%s); it is kept as it is and nothing "
             "is saved until it is.",
             path.c_str(), strerror(errno));
    files.writable = false;
}

// The file's bytes; false with errno when it cannot be read.
bool readStateFile(const std::string &path, std::string &text, bool &tooLarge)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t n = 0;
    tooLarge = false;
    while ((n = read(fd, buffer, sizeof(buffer))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        text.append(buffer, size_t(n));
        if (text.size() > kMaxStateBytes) {
            text.resize(kMaxStateBytes);
            tooLarge = true;
            break;
        }
    }
    close(fd);
    return true;
}

// PAPPL reads its part of the state from memory: nothing is written next
// to the state file, which may be on a full disk.
bool papplLoad(pappl_system_t *system, const std::string &text)
{
    const int fd = memfd_create("fc-printer-app-state", MFD_CLOEXEC);
    if (fd < 0 || !writeAll(fd, text) || lseek(fd, 0, SEEK_SET) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to hand the state to PAPPL: %s",
                 strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const bool ok = papplSystemLoadState(system, name.c_str());
    close(fd);
    return ok;
}

// Spool files of PAPPL's naming that no job of this state uses: left by a
// job that ended, or was being received, when the server stopped.
void removeOrphans(const std::string &spool, const std::vector<std::string> &kept)
{
    const std::set<std::string> keep(kept.begin(), kept.end());
    DIR *dir = opendir(spool.c_str());
    if (!dir)
        return;
    int removed = 0;
    while (const dirent *e = readdir(dir)) {
        const std::string path = spool + "/" + e->d_name;
        if (record::isJobFileName(e->d_name) && !keep.count(path) && fileExists(path) &&
            unlink(path.c_str()) == 0)
            ++removed;
    }
    closedir(dir);
    if (removed)
        papplLog(files.system, PAPPL_LOGLEVEL_INFO,
                 "Removed %d spool file(s) of jobs that have ended.", removed);
}

// The spool files of a printer that is gone.
void removePrinterFiles(int printerId)
{
    char head[16];
    snprintf(head, sizeof(head), "p%05dj", printerId);
    DIR *dir = opendir(files.spool.c_str());
    if (!dir)
        return;
    while (const dirent *e = readdir(dir))
        if (record::isJobFileName(e->d_name) && !strncmp(e->d_name, head, 7))
            unlink((files.spool + "/" + e->d_name).c_str());
    closedir(dir);
}

// After a write: the attribute files of jobs that have ended, and the
// files of printers that are gone, from PAPPL (no longer registered: a
// printer waiting for its last job before it goes still is) and from the
// state on disk.
void removeEndedFiles(const record::State &state, std::set<int> &printersKnown)
{
    std::set<int> known;
    for (const int id : registeredPrinters())
        known.insert(id);
    std::vector<std::pair<JobKey, std::string>> ended;
    for (const record::Printer &p : state.printers) {
        known.insert(p.id);
        for (const record::Job &j : p.jobs)
            if (j.state >= IPP_JSTATE_STOPPED)
                ended.push_back({{p.id, j.id}, j.name});
    }
    {
        std::lock_guard lock(filesMutex);
        for (const auto &[key, name] : ended)
            if (attributeFiles.erase(key))
                unlink(
                    record::jobFileName(files.spool, key.first, key.second, name, "ipp").c_str());
        for (auto it = attributeFiles.begin(); it != attributeFiles.end();)
            it = known.count(it->first) ? std::next(it) : attributeFiles.erase(it);
    }
    for (const int id : printersKnown)
        if (!known.count(id))
            removePrinterFiles(id);
    printersKnown = std::move(known);
}

bool hasWaitingJobs(const record::State &state)
{
    for (const record::Printer &p : state.printers)
        for (const record::Job &j : p.jobs)
            if (j.state < IPP_JSTATE_STOPPED)
                return true;
    return false;
}

// Jobs restored from the state, started once the system runs.
void startRestored()
{
    for (int id : files.toStart)
        withPrinter(id, startRestoredJobs);
    files.toStart.clear();
}

void writerLoop()
{
    Writer &w = writer();
    bool waitingJobs = true, failing = false;
    time_t lastError = 0;
    std::set<int> printersKnown;
    for (const int id : registeredPrinters())
        printersKnown.insert(id);
    for (;;) {
        uint64_t generation = 0;
        bool stopping = false;
        {
            std::unique_lock lock(w.mutex);
            const auto poll = !files.toStart.empty()   ? 100ms
                              : waitingJobs || failing ? kPollWithJobs
                                                       : kPollIdle;
            w.wake.wait_for(lock, poll, [&] { return w.stop || w.requested != w.done; });
            generation = w.requested;
            stopping = w.stop;
        }
        if (!files.toStart.empty() && papplSystemIsRunning(files.system))
            startRestored();
        const record::State state = readState(files.system);
        waitingJobs = hasWaitingJobs(state);
        const std::string text = record::format(state);
        if (files.writable && text != files.lastWritten) {
            std::string error;
            if (writeFileAtomically(files.path, text, error)) {
                files.lastWritten = text;
                if (failing)
                    papplLog(files.system, PAPPL_LOGLEVEL_INFO, "Saved the state to '%s' again.",
                             files.path.c_str());
                failing = false;
                removeEndedFiles(state, printersKnown);
            } else if (!failing || time(nullptr) - lastError >= kErrorRepeat) {
                papplLog(files.system, PAPPL_LOGLEVEL_ERROR,
                         "Unable to save the state to '%s': %s; the last saved state is kept "
                         "and the save is tried again.",
                         files.path.c_str(), error.c_str());
                failing = true;
                lastError = time(nullptr);
            }
        }
        {
            std::lock_guard lock(w.mutex);
            w.done = generation;
        }
        w.written.notify_all();
        if (stopping)
            return;
    }
}

// Wake the writer and wait until what the caller changed is on disk (or the
// write was tried).  False when it did not happen in time.
bool waitForSave()
{
    Writer &w = writer();
    std::unique_lock lock(w.mutex);
    if (!w.running)
        return false;
    const uint64_t mine = ++w.requested;
    w.wake.notify_one();
    return w.written.wait_for(lock, kSaveWait, [&] { return w.done >= mine || !w.running; });
}

// A job's request attributes as PAPPL keeps them, less what its loader adds
// again itself.
int copyJobAttribute(void *, ipp_t *, ipp_attribute_t *attr)
{
    static const char *const readded[] = {
        "job-id",          "job-name", "job-originating-user-name",
        "job-printer-uri", "job-uri",  "job-uuid"};
    const char *name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB)
        return 0;
    for (const char *r : readded)
        if (!strcmp(name, r))
            return 0;
    return 1;
}

// The job's attribute file, which PAPPL's loader reads back.
void writeAttributeFile(pappl_job_t *job, ipp_t *request)
{
    const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
    const int jobId = papplJobGetID(job);
    const char *name = papplJobGetName(job);
    const std::string path =
        record::jobFileName(files.spool, printerId, jobId, name ? name : "", "ipp");
    ipp_t *attrs = ippNew();
    if (request) {
        ippCopyAttributes(attrs, request, 0, copyJobAttribute, nullptr);
        if (ipp_attribute_t *info =
                ippFindAttribute(request, "client-info", IPP_TAG_BEGIN_COLLECTION))
            if (ipp_attribute_t *copy = ippCopyAttribute(attrs, info, 0))
                ippSetGroupTag(attrs, &copy, IPP_TAG_JOB);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ippWriteFile(fd, attrs) == IPP_STATE_DATA && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    ippDelete(attrs);
    if (!ok) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "Unable to save the job's attributes to '%s': %s; it cannot print after a "
                    "restart.",
                    path.c_str(), strerror(errno));
        unlink(path.c_str());
        return;
    }
    syncDirectory(files.spool);
    std::lock_guard lock(filesMutex);
    attributeFiles.insert({printerId, jobId});
}

} // namespace

void loadState(pappl_system_t *system, const std::string &path, const std::string &spool)
{
    files.system = system;
    files.path = path;
    files.spool = spool;
    std::string text;
    bool tooLarge = false;
    if (!readStateFile(path, text, tooLarge)) {
        if (errno == ENOENT) {
            papplLog(system, PAPPL_LOGLEVEL_INFO, "No state file '%s' yet.", path.c_str());
            return;
        }
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to read the state file '%s': %s",
                 path.c_str(), strerror(errno));
        moveAside(path);
        return;
    }
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Loading the state from '%s'.", path.c_str());
    const record::LoadPlan plan =
        record::planLoad(text, spool, fileExists, (long long)time(nullptr));
    bool whole = plan.whole && !tooLarge;
    if (tooLarge)
        logProblem(PAPPL_LOGLEVEL_ERROR, "State file: ", "larger than 16 MB; its end is ignored.");
    for (const std::string &p : plan.problems)
        logProblem(PAPPL_LOGLEVEL_ERROR, "State file: ", p);
    int badInk = 0;
    for (const std::string &line : plan.appLines)
        if (!InkBook::isStateLine(line) || !inkBook().readStateLine(line))
            ++badInk;
    if (badInk) {
        logProblem(PAPPL_LOGLEVEL_ERROR,
                   "State file: ", std::to_string(badInk) + " bad ink line(s) ignored.");
        whole = false;
    }

    files.printersCreated = 0;
    const bool loaded = papplLoad(system, plan.papplText);
    if (!loaded) {
        // Nothing was read: the file stays as it is, and is not written.
        files.writable = false;
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "The state file '%s' is kept as it is and nothing is saved over it.",
                 path.c_str());
        return;
    }
    if (files.printersCreated < plan.printers) {
        logProblem(PAPPL_LOGLEVEL_ERROR, "State file: ",
                   std::to_string(plan.printers - files.printersCreated) +
                       " printer(s) could not be created.");
        whole = false;
    }
    for (const std::string &lost : plan.lostJobs)
        logProblem(PAPPL_LOGLEVEL_ERROR, "", lost);
    for (const std::string &note : plan.notes)
        logProblem(PAPPL_LOGLEVEL_INFO, "", note);
    // Spool files no job uses are removed only after a whole state: those
    // of a damaged one may belong to the jobs it lost.
    if (whole) {
        files.lastWritten = text;
        removeOrphans(spool, plan.keptFiles);
    } else {
        moveAside(path);
    }
    {
        std::lock_guard lock(filesMutex);
        for (const std::string &kept : plan.keptFiles) {
            // The restored jobs' attribute files: PpppppJjjjjjjjjj-*.ipp.
            const size_t slash = kept.rfind('/');
            const std::string base = slash == std::string::npos ? kept : kept.substr(slash + 1);
            if (record::isJobFileName(base) && base.size() > 4 &&
                !base.compare(base.size() - 4, 4, ".ipp"))
                attributeFiles.insert({atoi(base.c_str() + 1), atoi(base.c_str() + 7)});
        }
    }
    std::set<int> printers;
    for (const auto &[printer, job] : plan.pendingJobs)
        printers.insert(printer);
    files.toStart.assign(printers.begin(), printers.end());
}

void startStateWriter(pappl_system_t *system)
{
    files.system = system;
    papplSystemSetEventCallback(system, stateEvent, nullptr);
    inkBook().setListener([] { requestSave(); });
    Writer &w = writer();
    std::lock_guard lock(w.mutex);
    if (w.running)
        return;
    w.running = true;
    w.stop = false;
    w.thread = std::thread(writerLoop);
}

void stopStateWriter(pappl_system_t *system)
{
    Writer &w = writer();
    {
        std::lock_guard lock(w.mutex);
        if (!w.running || files.system != system)
            return;
        w.stop = true;
        ++w.requested;
    }
    w.wake.notify_one();
    w.thread.join();
    {
        std::lock_guard lock(w.mutex);
        w.running = false;
    }
    w.written.notify_all();
    inkBook().setListener(nullptr);
    forgetPrinters();
}

void stateEvent(pappl_system_t *, pappl_printer_t *, pappl_job_t *, pappl_event_t, void *)
{
    requestSave();
}

void requestSave(pappl_printer_t *)
{
    Writer &w = writer();
    {
        std::lock_guard lock(w.mutex);
        ++w.requested;
    }
    w.wake.notify_one();
}

bool stateSaveCallback(pappl_system_t *, void *)
{
    requestSave();
    return true;
}

void statePrinterCreated(pappl_printer_t *printer)
{
    registerPrinter(printer);
    ++files.printersCreated;
    requestSave();
}

void stateReleasePrinter(pappl_printer_t *printer)
{
    unregisterPrinter(printer);
}

void stateJobCreated(pappl_job_t *job, ipp_t *request, bool restored)
{
    // A restored job's attribute file is the one it was restored from.
    if (restored || files.spool.empty())
        return;
    writeAttributeFile(job, request);
    if (!waitForSave())
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The state with this job is not saved yet.");
}

void stateJobSubmitting(pappl_job_t *job, const char *filename)
{
    // The document reaches the disk before the state that names it.
    if (!filename || files.spool.empty() ||
        strncmp(filename, files.spool.c_str(), files.spool.size()) ||
        filename[files.spool.size()] != '/')
        return;
    const int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    (void)job;
}

void stateJobSubmitted(pappl_job_t *job)
{
    if (!files.spool.empty() && !waitForSave())
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The state with this job is not saved yet.");
}

} // namespace fcapp
