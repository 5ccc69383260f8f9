// state.cpp - load and save the state file.
#include "state.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "ink.h"

namespace fcapp {

namespace {
std::mutex saveMutex;
}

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
    std::lock_guard lock(saveMutex);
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
    return true;
}

} // namespace fcapp
