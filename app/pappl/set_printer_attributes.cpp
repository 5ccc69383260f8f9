// set_printer_attributes.cpp - the printer attributes of Set-Printer-Attributes
// and Create-Printer.
//
// PAPPL 1.3.1 stores printer-location, printer-organization and
// printer-organizational-unit as the geo-location (whose check then drops
// them), takes any orientation, quality, content or scaling value into the
// defaults unchecked (an unknown quality becomes -1), refuses the
// print-scaling-default and identify-actions-default it handles, and
// applies what it accepted even when another attribute of the request was
// refused.  This definition takes its internal _papplPrinterSetAttributes
// calls over: the app's own (app/settable.cpp) checks every attribute
// first and then sets all of them or none.
#include <pappl/pappl.h>

#include "../settable.h"

extern "C" bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer)
{
    return fcapp::setPrinterAttributes(client, printer);
}
