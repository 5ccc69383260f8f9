// state_read.h - the state writer's view of PAPPL: the printers it may
// read, kept alive by pins, and the record read from them (lock rules in
// state.h).
#ifndef FCAPP_STATE_READ_H
#define FCAPP_STATE_READ_H

#include <pappl/pappl.h>

#include <functional>
#include <vector>

#include "record.h"

namespace fcapp {

// A printer PAPPL created; from now on the writer reads it.
void registerPrinter(pappl_printer_t *printer);

// Waits until no pin holds printer, then forgets it; it is never pinned
// again.  The caller holds no PAPPL lock.
void unregisterPrinter(pappl_printer_t *printer);

// Ids of the printers registered, lowest first.
std::vector<int> registeredPrinters();

// Runs fn with the printer of id pinned; false when there is none.
bool withPrinter(int id, const std::function<void(pappl_printer_t *)> &fn);

// Forget every printer (the system is going away).
void forgetPrinters();

// The record of the system and its registered printers, read one PAPPL
// lock at a time.
record::State readState(pappl_system_t *system);

} // namespace fcapp

#endif // FCAPP_STATE_READ_H
