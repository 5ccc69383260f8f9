// printer_delete.cpp - a printer freed while another thread reads it.
//
// PAPPL 1.3.1 frees a printer inside papplPrinterDelete, under its system
// lock, with no way for a thread outside PAPPL to keep the printer alive:
// it has no reference count, and the driver's delete callback runs with
// the system lock held, where waiting for a thread that is reading the
// printer (and may be waiting for one of its locks) can wait for ever.
// This definition takes PAPPL's calls first (the IPP Delete-Printer
// operation, the web page, the end of the last job of a printer being
// deleted; none holds a PAPPL lock): it waits until the state writer has
// let go of the printer and keeps it from taking the printer again, then
// passes the call on.
#include <dlfcn.h>

#include "../state.h"

extern "C" void papplPrinterDelete(pappl_printer_t *printer)
{
    using Fn = decltype(&papplPrinterDelete);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplPrinterDelete"));
    if (printer)
        fcapp::stateReleasePrinter(printer);
    if (next)
        next(printer);
    fcapp::requestSave();
}
