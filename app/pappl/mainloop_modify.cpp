// mainloop_modify.cpp - the "modify" sub-command.
//
// PAPPL 1.3.1's "modify -u URI" puts printer-uri in the printer group, where
// the server does not look for it, and on a refusal it prints the status
// alone.  This definition takes the sub-command over (app/subcommands.cpp):
// the URI goes in the operation group and the server's reasons are shown.
#include <pappl/pappl.h>

#include "../subcommands.h"

extern "C" int _papplMainloopModifyPrinter(const char *base_name, int num_options,
                                           cups_option_t *options)
{
    return fcapp::modifyPrinter(base_name, num_options, options);
}
