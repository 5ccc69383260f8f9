// state.h - the server's state file: PAPPL's own state with the estimated
// ink use of each printer appended.
//
// Lock order.  PAPPL 1.3.1 takes its system lock and then each printer's
// lock while it saves its state, but a client thread that aborts a job it
// is receiving holds the printer's lock and then takes the system lock.
// Two threads doing both at once wait for each other for ever.  So:
//  - the state is saved only from PAPPL's save callback, on the main
//    thread, which holds no PAPPL lock when it calls it;
//  - it is not saved while a printer has an active job (the only time a job
//    can be aborted on receipt); the end of every job changes PAPPL's
//    configuration, which calls the save callback again, so the deferred
//    save happens when the last job ends (and the final save, after the
//    system stops, is made in any case);
//  - the app's own locks (the ink book's) are leaves: nothing calls into
//    PAPPL while holding one;
//  - other threads never save: they ask for a save with requestSave().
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

// Write the state to path.tmp, flush it to disk, then rename it over path,
// so that a crash while saving never leaves a half-written state file.
bool saveState(pappl_system_t *system, const std::string &path);

// PAPPL save callback body: saves now when no printer has an active job,
// otherwise leaves it to the callback that follows the end of the last one.
// Main thread only.  True when nothing is left unsaved.
bool saveStateWhenIdle(pappl_system_t *system, const std::string &path);

// Ask the main thread to save soon (from any thread holding no PAPPL lock).
void requestSave(pappl_printer_t *printer);

} // namespace fcapp

#endif // FCAPP_STATE_H
