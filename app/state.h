// state.h - what the server keeps across a restart: the system's settings,
// its printers with their settings and defaults, job ids, the jobs not yet
// printed (with their attribute and document files in the spool
// directory) and the ink book, written to the state file by a writer
// thread of the application's own within about a second of every change.
//
// Lock rules.  PAPPL 1.3.1 takes its locks in both orders: its own save
// takes the system's lock and then each printer's, while a job aborted on
// receipt holds the printer's and takes the system's, and every event is
// delivered with the system's lock taken under a printer's.  A thread that
// holds one PAPPL lock and waits for another can therefore wait for ever.
// So the state code:
//  - never calls papplSystemSaveState while the system runs; the writer
//    makes the file itself (record.h);
//  - reads PAPPL only from the writer thread, through getters that take
//    one PAPPL lock each, holding no other PAPPL lock and no application
//    lock that a thread holding a PAPPL lock can wait for;
//  - does nothing in PAPPL's callbacks (events, save, printer created,
//    printer deleted, the driver's ink records) but take its own leaf
//    locks: wake the writer, note a printer.  PAPPL delivers events with
//    its system lock and often a printer's and a job's held, so no getter
//    that locks may be called there;
//  - keeps a printer alive while the writer reads it with a pin.  PAPPL
//    frees a printer inside papplPrinterDelete; app/pappl/printer_delete.cpp
//    takes that call first and waits, holding no PAPPL lock (PAPPL's
//    callers of papplPrinterDelete hold none), until the writer lets go of
//    the printer, and no pin is taken on it again.  The driver's delete
//    callback, which PAPPL calls with its system lock held, never waits;
//  - reads jobs only inside papplPrinterIterateAllJobs, which holds the
//    printer's lock that every job's removal needs, through getters that
//    take no lock;
//  - makes a thread that creates a job, or submits its document, wait
//    until the state with it is on disk (bounded, about 5 s), so no job or
//    job id is acknowledged before it is saved: PAPPL's callers of
//    _papplJobCreate and _papplJobSubmitFile hold no PAPPL lock, and other
//    callers must not either;
//  - keeps its own locks (printer registry, writer signal, ink book) as
//    leaves: nothing calls PAPPL while holding one.
#ifndef FCAPP_STATE_H
#define FCAPP_STATE_H

#include <pappl/pappl.h>

#include <string>

namespace fcapp {

// Largest state file read; a bigger one is damaged.
constexpr size_t kMaxStateBytes = 16u << 20;

// Before the system runs: load the state file.  The application's lines
// are taken out and PAPPL reads the rest from memory, so loading writes
// nothing.  A file that cannot be read, is damaged, or that PAPPL could not
// take whole is an error logged and moved aside (STATE.bad-TIME), never
// overwritten; what could be read is loaded.  Restored jobs whose files are
// gone are kept, aborted, and logged; spool files no job uses are removed.
void loadState(pappl_system_t *system, const std::string &path, const std::string &spool);

// After loadState: start the writer, and follow PAPPL's events (it sets the
// system's event callback to stateEvent).  It stops, with a last write,
// when PAPPL deletes the system.
void startStateWriter(pappl_system_t *system);

// The state's part of PAPPL's event callback: wakes the writer.  Code that
// needs the event callback too calls it from its own.
void stateEvent(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                pappl_event_t event, void *data);

// Wake the writer: something changed.  From any thread, PAPPL locks held or
// not.
void requestSave(pappl_printer_t *printer = nullptr);

// PAPPL save callback: a change of PAPPL's configuration.
bool stateSaveCallback(pappl_system_t *system, void *data);

// Printer creation callback: the writer reads the printer from now on.
void statePrinterCreated(pappl_printer_t *printer);

// Before PAPPL deletes printer (no PAPPL lock held): waits until the writer
// has let go of it.
void stateReleasePrinter(pappl_printer_t *printer);

// After PAPPL created a job (restored: from the state file); request is the
// IPP request it was made from, if any.  Writes its attribute file and
// waits for the state.
void stateJobCreated(pappl_job_t *job, ipp_t *request, bool restored);

// Around PAPPL's submission of a job's document.
void stateJobSubmitting(pappl_job_t *job, const char *filename);
void stateJobSubmitted(pappl_job_t *job);

// Before PAPPL deletes the system: the last write, then the writer ends.
void stopStateWriter(pappl_system_t *system);

} // namespace fcapp

#endif // FCAPP_STATE_H
