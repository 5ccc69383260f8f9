// sides_substituted.cpp - a two-sided request to a one-sided printer.
//
// PAPPL 1.3.1 refuses a "sides" value the printer does not support on
// Validate-Job whatever the request's ipp-attribute-fidelity, and accepts it
// on Print-Job and Create-Job even with fidelity true.  CUPS's driverless
// queues validate every job with the "sides" the user chose, so a two-sided
// request was cancelled.  This definition, taking PAPPL's internal
// _papplPrinterProcessIPP calls first, answers those three operations as
// IPP expects: without fidelity the job is printed one-sided
// (successful-ok-ignored-or-substituted-attributes, "sides" returned in the
// unsupported group); with fidelity true it is refused.
#include <pappl/pappl.h>

#include <cstring>
#include <dlfcn.h>

namespace {

bool isJobCreation(ipp_op_t op)
{
    return op == IPP_OP_PRINT_JOB || op == IPP_OP_VALIDATE_JOB || op == IPP_OP_CREATE_JOB;
}

unsigned sidesBit(const char *value)
{
    if (!value)
        return 0;
    if (!strcmp(value, "one-sided"))
        return PAPPL_SIDES_ONE_SIDED;
    if (!strcmp(value, "two-sided-long-edge"))
        return PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
    if (!strcmp(value, "two-sided-short-edge"))
        return PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    return 0;
}

bool wantsFidelity(ipp_t *request)
{
    ipp_attribute_t *attr = ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN);
    return attr && ippGetBoolean(attr, 0);
}

// False when the request is refused here.
bool substituteSides(pappl_client_t *client, pappl_printer_t *printer)
{
    ipp_t *request = papplClientGetRequest(client);
    ipp_attribute_t *sides = ippFindAttribute(request, "sides", IPP_TAG_ZERO);
    if (!sides || ippGetCount(sides) != 1 || ippGetValueTag(sides) != IPP_TAG_KEYWORD)
        return true; // PAPPL refuses a malformed one
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    const char *value = ippGetString(sides, 0, nullptr);
    if (sidesBit(value) & data.sides_supported)
        return true;
    if (wantsFidelity(request)) {
        papplClientRespondIPPUnsupported(client, sides);
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                              "sides '%s' is not supported: the printer prints one-sided.", value);
        return false;
    }
    papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED,
                          "sides '%s' is not supported: printing one-sided.", value);
    ipp_attribute_t *copy = ippCopyAttribute(papplClientGetResponse(client), sides, 0);
    ippSetGroupTag(papplClientGetResponse(client), &copy, IPP_TAG_UNSUPPORTED_GROUP);
    ippDeleteAttribute(request, sides);
    return true;
}

} // namespace

extern "C" void _papplPrinterProcessIPP(pappl_client_t *client)
{
    using Fn = void (*)(pappl_client_t *);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplPrinterProcessIPP"));
    if (!next)
        return;
    pappl_printer_t *printer = papplClientGetPrinter(client);
    if (printer && isJobCreation(papplClientGetOperation(client)) &&
        !substituteSides(client, printer))
        return;
    next(client);
}
