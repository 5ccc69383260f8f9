// printer_home_actions.cpp - the buttons of a printer's home page.
//
// PAPPL 1.3.1's printer page acts on its form (pause and resume the
// printer, hold and release new jobs, make it the default printer, print
// a test page, identify it) after checking only the form's token, never
// whether the client may administer, so any client that can read the page
// could press them.  This definition, taking PAPPL's printer page first,
// authorizes a POST as the administrative pages do before PAPPL handles it.
#include <dlfcn.h>

#include <pappl/pappl.h>

extern "C" void _papplPrinterWebHome(pappl_client_t *client, pappl_printer_t *printer)
{
    using Fn = decltype(&_papplPrinterWebHome);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplPrinterWebHome"));
    if (!next)
        return;
    if (papplClientGetMethod(client) == HTTP_STATE_POST && !papplClientHTMLAuthorize(client))
        return;
    next(client, printer);
}
