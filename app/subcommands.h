// subcommands.h - the client side of the "modify", "add" and "shutdown"
// sub-commands, where PAPPL 1.3.1's own is wrong (see app/pappl/mainloop_*.cpp).
#ifndef FCAPP_SUBCOMMANDS_H
#define FCAPP_SUBCOMMANDS_H

#include <pappl/pappl.h>

#include <chrono>

namespace fcapp {

// Adds the printer defaults and settings named by the -o options (NAME or
// NAME-default, e.g. media, print-quality, printer-location) to a
// Set-Printer-Attributes or Create-Printer request, all in the printer
// group.  supported (a Get-Printer-Attributes response, or nullptr) gives
// the syntax of vendor options.  A value that has no IPP form of the
// attribute's syntax is sent as a keyword, for the server to refuse with
// its reason.  Returns the number of attributes added.
int addPrinterOptions(ipp_t *request, int numOptions, cups_option_t *options, ipp_t *supported);

// "modify": Set-Printer-Attributes with the -o options; 0 when the server
// set them all, else 1 with the server's reasons on standard error.
int modifyPrinter(const char *baseName, int numOptions, cups_option_t *options);

// "shutdown": asks the server to stop, then waits until it has (at most
// wait), saying what it still waits for.  0 once it has stopped.
int shutdownServer(const char *baseName, std::chrono::seconds wait);

} // namespace fcapp

#endif // FCAPP_SUBCOMMANDS_H
