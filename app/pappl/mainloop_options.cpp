// mainloop_options.cpp - the -o options of "modify" and "add".
//
// PAPPL 1.3.1's client side puts media-default in the job group of a
// Set-Printer-Attributes or Create-Printer request (the server refuses it,
// and with other options the groups are out of order), names
// print-content-optimize-default wrongly, sends -1 for a print quality or
// orientation it does not know (which the server then stored), and drops
// sides and the other options it does not list.  This definition builds the
// printer group of those requests itself (app/subcommands.cpp); Print-Job's
// job attributes are still PAPPL's.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include "../subcommands.h"

extern "C" void _papplMainloopAddOptions(ipp_t *request, int num_options, cups_option_t *options,
                                         ipp_t *supported)
{
    using Fn = void (*)(ipp_t *, int, cups_option_t *, ipp_t *);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplMainloopAddOptions"));
    if (ippGetOperation(request) == IPP_OP_PRINT_JOB) {
        if (next)
            next(request, num_options, options, supported);
        return;
    }
    fcapp::addPrinterOptions(request, num_options, options, supported);
}
