// conformance.cpp - IPP Everywhere attributes and defaults PAPPL leaves out.
#include "conformance.h"

#include "driver.h"

namespace fcapp {

namespace {

void identifyPrinter(pappl_printer_t *printer, pappl_identify_actions_t, const char *)
{
    const char *message = nullptr;
    if (!moveCarrier(printer, CarrierMove::InstallPosition, message) ||
        !moveCarrier(printer, CarrierMove::Home, message))
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Identify: %s", message);
}

} // namespace

void conformDriverData(pappl_pr_driver_data_t *data)
{
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->identify_cb = identifyPrinter;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;
}

void addConformanceAttributes(ipp_t *attrs)
{
    // Get-Printer-Attributes answers only what is asked for; no preferred
    // values are worked out for a job.
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    // The members an "overrides" entry may name.
    static const char *const overrides[] = {"document-number", "pages"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr,
                  overrides);
    // One colour rendering: the host library's separation.
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
                 "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    // One-sided only; the back side would not be turned.
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                 "normal");
}

} // namespace fcapp
