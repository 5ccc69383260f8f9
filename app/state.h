// state.h - the server's state file: PAPPL's own state with the estimated
// ink use of each printer appended.
#ifndef FCAPP_STATE_H
#define FCAPP_STATE_H

#include <pappl/pappl.h>

#include <string>

namespace fcapp {

// Largest state file read; the rest of a bigger one is ignored.
constexpr size_t kMaxStateBytes = 16u << 20;

// Load the state before the system runs.  A missing, truncated or corrupt
// file leaves what could be read (possibly nothing) and the server starts.
bool loadState(pappl_system_t *system, const std::string &path);

// Write the state to path.tmp, then rename it over path, so that a crash
// while saving never leaves a half-written state file.
bool saveState(pappl_system_t *system, const std::string &path);

} // namespace fcapp

#endif // FCAPP_STATE_H
