// web_config_checked.cpp - the fields of a printer's configuration page.
//
// PAPPL 1.3.1's printer configuration page stores whatever its form posts
// (a latitude of 200, text that is no number as 0, a location or DNS-SD
// name of any length) and answers "Changes saved." in every case.  This
// definition checks the form first (taking _papplPrinterWebConfigFinalize
// over): a bad field changes nothing, and the page's banner, which PAPPL
// looks up through papplClientGetLocString on the same thread right after,
// gives the reason instead of "Changes saved.".  The Add Printer page's
// banner for a device URI the app refused (PAPPL prints strerror(EACCES),
// "Permission denied") gives that refusal's reason the same way.
#include <pappl/pappl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "printer_create.h"

namespace {

thread_local std::string refusal; // why this thread's last form was not saved

template <typename Fn> Fn nextDefinition(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool isNumberIn(const char *value, double low, double high)
{
    char *end = nullptr;
    errno = 0;
    const double v = strtod(value, &end);
    return end != value && !*end && !errno && v >= low && v <= high;
}

std::string checkLength(int count, cups_option_t *form, const char *field, size_t max)
{
    const char *value = cupsGetOption(field, count, form);
    if (value && strlen(value) > max)
        return std::string(field) + " is longer than " + std::to_string(max) + " bytes";
    return "";
}

std::string checkForm(int count, cups_option_t *form)
{
    std::string why;
    auto note = [&why](const std::string &reason) {
        if (!reason.empty())
            why += (why.empty() ? "" : "; ") + reason;
    };
    note(checkLength(count, form, "dns_sd_name", 63));
    note(checkLength(count, form, "location", 127));
    note(checkLength(count, form, "organization", 255));
    note(checkLength(count, form, "organizational_unit", 255));
    for (const char *field : {"contact_name", "contact_email", "contact_telephone"})
        note(checkLength(count, form, field, 255));
    const char *lat = cupsGetOption("geo_location_lat", count, form);
    const char *lon = cupsGetOption("geo_location_lon", count, form);
    if (lat && lon && (*lat || *lon) && (!isNumberIn(lat, -90, 90) || !isNumberIn(lon, -180, 180)))
        note("the location needs a latitude from -90 to 90 and a longitude from -180 to 180");
    return why;
}

} // namespace

extern "C" void _papplPrinterWebConfigFinalize(pappl_printer_t *printer, int num_form,
                                               cups_option_t *form)
{
    using Fn = void (*)(pappl_printer_t *, int, cups_option_t *);
    static const Fn next = nextDefinition<Fn>("_papplPrinterWebConfigFinalize");
    refusal = checkForm(num_form, form);
    if (refusal.empty() && next)
        next(printer, num_form, form);
}

extern "C" const char *papplClientGetLocString(pappl_client_t *client, const char *s)
{
    using Fn = decltype(&papplClientGetLocString);
    static const Fn next = nextDefinition<Fn>("papplClientGetLocString");
    static thread_local std::string banner;
    if (!refusal.empty() && s && !strcmp(s, "Changes saved.")) {
        banner = "Not saved: " + refusal + ".";
        refusal.clear();
        return banner.c_str();
    }
    if (s && !strcmp(s, strerror(EACCES))) {
        if (const std::string reason = fcapp::pappl::takeDeviceRefusal(); !reason.empty()) {
            banner = "Device URI refused: " + reason + ".";
            return banner.c_str();
        }
    }
    return next ? next(client, s) : s;
}
