// ipp_add_integer.cpp - ippAddInteger as PAPPL calls it, where two of its
// faults show (up_time.cpp, runtime_printer_id.cpp); every other call goes
// to libcups unchanged.
#include <dlfcn.h>

#include "integer_attributes.h"

extern "C" ipp_attribute_t *ippAddInteger(ipp_t *ipp, ipp_tag_t group, ipp_tag_t value_tag,
                                          const char *name, int value)
{
    using Fn = decltype(&ippAddInteger);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ippAddInteger"));
    if (!next)
        return nullptr;
    if (name && value_tag == IPP_TAG_INTEGER)
        value = fcapp::pappl::upTimeValue(name, value);
    ipp_attribute_t *attr = next(ipp, group, value_tag, name, value);
    if (name && value_tag == IPP_TAG_INTEGER)
        fcapp::pappl::notePrinterIdAttribute(ipp, group, name, value, attr);
    return attr;
}
