// driver_defaults.cpp - printing defaults set through papplPrinterSetDriverDefaults.
//
// PAPPL 1.3.1's papplPrinterSetDriverDefaults never copies
// orientation-requested-default (the "Printing Defaults" page and
// Set-Printer-Attributes report it saved, and it reads back unchanged), and
// it checks neither the quality, content, scaling and orientation values
// nor a vendor option's value against its -supported list.  This
// definition checks them first, lets PAPPL set the rest, then sets the
// orientation through papplPrinterSetDriverData.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include "../settable.h"

extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t *printer,
                                              pappl_pr_driver_data_t *data, int num_vendor,
                                              cups_option_t *vendor)
{
    using Fn = decltype(&papplPrinterSetDriverDefaults);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplPrinterSetDriverDefaults"));
    if (!next)
        return false;
    if (!printer || !data)
        return next(printer, data, num_vendor, vendor);
    pappl_pr_driver_data_t current;
    papplPrinterGetDriverData(printer, &current);
    const std::string why = fcapp::checkDriverDefaults(printer, current, *data, num_vendor, vendor);
    if (!why.empty()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Defaults not changed: %s.", why.c_str());
        return false;
    }
    if (!next(printer, data, num_vendor, vendor))
        return false;
    if (data->orient_default == current.orient_default)
        return true;
    return fcapp::setOrientationDefault(printer, data->orient_default);
}
