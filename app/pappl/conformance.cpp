// PAPPL 1.3.1 fault: IPP Everywhere attributes and defaults it leaves out
// (orientation, identify actions, preferred and settable attributes).
#include "pappl/conformance.h"

#include <string>
#include <vector>

#include "carrier.h"
#include "jobops.h"
#include "settable.h"

namespace fcapp {

namespace {

void identifyPrinter(pappl_printer_t *printer, pappl_identify_actions_t, const char *)
{
    try {
        moveCarrier(printer, CarrierMove::InstallPosition);
        moveCarrier(printer, CarrierMove::Home);
    } catch (const fchost::Error &e) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Identify: %s", e.what());
    }
}

} // namespace

void conformDriverData(pappl_pr_driver_data_t *data)
{
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->identify_cb = identifyPrinter;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;
}

void addConformanceAttributes(ipp_t *attrs, const pappl_pr_driver_data_t &data)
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
    // What Set-Printer-Attributes and Set-Job-Attributes set.
    const std::vector<std::string> printer = settablePrinterAttributes(data);
    std::vector<const char *> names;
    for (const std::string &n : printer)
        names.push_back(n.c_str());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-settable-attributes-supported",
                  int(names.size()), nullptr, names.data());
    const auto job = settableJobAttributes();
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-settable-attributes-supported",
                  int(job.size()), nullptr, job.data());
    // PAPPL keeps each subscription's last 100 events for as long as the
    // subscription lasts; 15 s, the least IPP allows, holds unless one
    // subscription sees 100 events in that time or its lease is shorter.
    ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "ippget-event-life", 15);
}

} // namespace fcapp
