// testpage.h - the printer's test page.
#ifndef FCAPP_TESTPAGE_H
#define FCAPP_TESTPAGE_H

#include <pappl/pappl.h>

#include <cstddef>

namespace fcapp {

// Spool directory given to the server, where the test page is written.
void setSpoolDirectory(const char *directory);

// PAPPL test page callback: the host library's test chart as an RGB PNG in
// the spool directory, its path in buffer; nullptr when it cannot be made.
const char *testPage(pappl_printer_t *printer, char *buffer, size_t bufsize);

} // namespace fcapp

#endif // FCAPP_TESTPAGE_H
