// state.cpp - load and save the state file.
#include "state.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <libgen.h>
#include <unistd.h>
#include <vector>

#include "ink.h"

namespace fcapp {

namespace {

// Make the rename of a saved state durable: flush the directory entry.
void syncDirectoryOf(const std::string &path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    const int fd = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Collects the printers under the system lock, taking no printer lock.
void addPrinter(pappl_printer_t *printer, void *data)
{
    static_cast<std::vector<pappl_printer_t *> *>(data)->push_back(printer);
}

// A job that may still be receiving its document.  A job held until a
// given time or for ever has been received and waits; it does not stop
// saving.
void countReceivable(pappl_job_t *job, void *data)
{
    const bool waiting = papplJobGetState(job) == IPP_JSTATE_HELD &&
                         (papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED);
    if (!waiting)
        ++*static_cast<int *>(data);
}

// Active jobs on every printer, never holding the system lock while a
// printer's lock is taken.
int activeJobs(pappl_system_t *system)
{
    std::vector<pappl_printer_t *> printers;
    papplSystemIteratePrinters(system, addPrinter, &printers);
    int count = 0;
    for (pappl_printer_t *printer : printers)
        papplPrinterIterateActiveJobs(printer, countReceivable, &count, 1, 0);
    return count;
}

} // namespace

bool loadState(pappl_system_t *system, const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // PAPPL reads its own lines from a copy without ours.
    const std::string copy = path + ".load";
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    if (!out) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "Unable to write '%s'; starting without the saved state.", copy.c_str());
        return false;
    }
    std::string line;
    size_t total = 0;
    int bad = 0;
    while (std::getline(in, line)) {
        total += line.size() + 1;
        if (total > kMaxStateBytes) {
            papplLog(system, PAPPL_LOGLEVEL_ERROR,
                     "State file '%s' is too large; ignoring its end.", path.c_str());
            break;
        }
        if (InkBook::isStateLine(line)) {
            bad += inkBook().readStateLine(line) ? 0 : 1;
            continue;
        }
        out << line << '\n';
    }
    out.close();
    if (bad)
        papplLog(system, PAPPL_LOGLEVEL_WARN, "Ignored %d bad ink line(s) in '%s'.", bad,
                 path.c_str());
    const bool ok = papplSystemLoadState(system, copy.c_str());
    unlink(copy.c_str());
    return ok;
}

bool saveState(pappl_system_t *system, const std::string &path)
{
    const std::string tmp = path + ".tmp";
    if (!papplSystemSaveState(system, tmp.c_str()))
        return false;
    FILE *f = fopen(tmp.c_str(), "a");
    if (!f) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to append to '%s'.", tmp.c_str());
        return false;
    }
    bool ok = true;
    for (const std::string &line : inkBook().stateLines())
        ok = ok && fprintf(f, "%s\n", line.c_str()) > 0;
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state to '%s'.", path.c_str());
        unlink(tmp.c_str());
        return false;
    }
    syncDirectoryOf(path);
    return true;
}

bool saveStateWhenIdle(pappl_system_t *system, const std::string &path)
{
    // The last save, once the system has stopped, is made whatever runs:
    // there is no later one.
    if (papplSystemIsRunning(system) && activeJobs(system) > 0)
        return true;
    return saveState(system, path);
}

void requestSave(pappl_printer_t *printer)
{
    // Setting a value to itself is the public way to mark PAPPL's
    // configuration changed, which has the main loop call the save callback.
    papplPrinterSetMaxActiveJobs(printer, papplPrinterGetMaxActiveJobs(printer));
}

} // namespace fcapp
