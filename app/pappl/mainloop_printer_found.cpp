// mainloop_printer_found.cpp - "jobs" and "status" for a printer that does not exist.
//
// PAPPL 1.3.1's "jobs -d NAME" and "status -d NAME" never look at the
// server's answer: for a printer that does not exist "jobs" prints nothing
// and "status" "Running, idle since Thu, 01 Jan 1970", both with exit
// status 0.  These definitions, taking the sub-commands over, first ask the
// server for the printer named with -d; when it has none they say what the
// server said and return 1, and otherwise pass on to PAPPL's.
#include <pappl/pappl.h>

#include <cstdio>
#include <dlfcn.h>

extern "C" {
// PAPPL 1.3.1's own, exported through its procedure linkage table.
http_t *_papplMainloopConnect(const char *base_name, bool auto_start);
void _papplMainloopAddPrinterURI(ipp_t *request, const char *printer_name, char *resource,
                                 size_t rsize);
}

namespace {

using Subcommand = int (*)(const char *, int, cups_option_t *);

// Whether the printer named by -d (if any, on the local server) exists;
// says why not on standard error.
bool printerFound(const char *baseName, int numOptions, cups_option_t *options)
{
    const char *name = cupsGetOption("printer-name", numOptions, options);
    if (!name || cupsGetOption("printer-uri", numOptions, options))
        return true;
    http_t *http = _papplMainloopConnect(baseName, true);
    if (!http)
        return false;
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char resource[1024];
    _papplMainloopAddPrinterURI(request, name, resource, sizeof resource);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    ippDelete(cupsDoRequest(http, request, resource));
    httpClose(http);
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING)
        return true;
    fprintf(stderr, "%s: %s: %s\n", baseName, name, cupsLastErrorString());
    return false;
}

int checked(const char *symbol, const char *baseName, int numOptions, cups_option_t *options)
{
    const auto next = reinterpret_cast<Subcommand>(dlsym(RTLD_NEXT, symbol));
    if (!next || !printerFound(baseName, numOptions, options))
        return 1;
    return next(baseName, numOptions, options);
}

} // namespace

extern "C" int _papplMainloopShowJobs(const char *baseName, int numOptions, cups_option_t *options)
{
    return checked("_papplMainloopShowJobs", baseName, numOptions, options);
}

extern "C" int _papplMainloopShowStatus(const char *baseName, int numOptions,
                                        cups_option_t *options)
{
    return checked("_papplMainloopShowStatus", baseName, numOptions, options);
}
