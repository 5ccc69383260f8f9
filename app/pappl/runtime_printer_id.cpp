// runtime_printer_id.cpp - the printer-id of a printer created while the
// server runs.
//
// PAPPL 1.3.1's papplPrinterCreate puts the printer-id it was given into the
// printer's attributes before _papplSystemAddPrinter picks the real one; a
// printer created at run time is given 0, so Get-Printer-Attributes reports
// printer-id 0 until a restart, and the sub-commands that look it up
// (default, delete) fail.  The attribute PAPPL adds with 0 is noted here,
// and _papplSystemAddPrinter, taken over, sets it to the id the printer is
// about to get before the printer is visible to anyone else.  Printers
// created one at a time through this definition make the id it reads the
// one PAPPL assigns.
#include <pappl/pappl.h>

#include <cstring>
#include <dlfcn.h>
#include <mutex>

#include "integer_attributes.h"

namespace {

struct NotedId {
    ipp_t *ipp = nullptr;
    ipp_attribute_t *attr = nullptr;
};

thread_local NotedId noted;
std::mutex creating;

} // namespace

namespace fcapp::pappl {

void notePrinterIdAttribute(ipp_t *ipp, ipp_tag_t group, const char *name, int value,
                            ipp_attribute_t *attr)
{
    if (group != IPP_TAG_PRINTER || strcmp(name, "printer-id"))
        return;
    noted = value == 0 ? NotedId{ipp, attr} : NotedId{};
}

} // namespace fcapp::pappl

extern "C" void _papplSystemAddPrinter(pappl_system_t *system, pappl_printer_t *printer,
                                       int printer_id)
{
    using Fn = void (*)(pappl_system_t *, pappl_printer_t *, int);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplSystemAddPrinter"));
    if (!next)
        return;
    const NotedId id = noted;
    noted = NotedId{};
    if (printer_id != 0 || !id.attr) {
        next(system, printer, printer_id);
        return;
    }
    std::lock_guard lock(creating);
    ipp_attribute_t *attr = id.attr;
    ippSetInteger(id.ipp, &attr, 0, papplSystemGetNextPrinterID(system));
    next(system, printer, 0);
    if (ippGetInteger(attr, 0) != papplPrinterGetID(printer))
        ippSetInteger(id.ipp, &attr, 0, papplPrinterGetID(printer));
}
