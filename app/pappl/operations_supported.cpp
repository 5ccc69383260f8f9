// operations_supported.cpp - the operations the app adds to a printer.
//
// PAPPL 1.3.1 fixes a printer's operations-supported when it creates the
// printer and offers no way to extend it, so the operations the app answers
// itself (app/jobops.cpp) would be missing from it.  This definition, taking
// PAPPL's calls to ippAddIntegers first, appends them to the printer's
// operations-supported as PAPPL adds it; every other call goes to libcups
// unchanged.
#include <cups/ipp.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "../jobops.h"

extern "C" ipp_attribute_t *ippAddIntegers(ipp_t *ipp, ipp_tag_t group, ipp_tag_t value_tag,
                                           const char *name, int num_values, const int *values)
{
    using Fn = decltype(&ippAddIntegers);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ippAddIntegers"));
    if (!next)
        return nullptr;
    if (group != IPP_TAG_PRINTER || value_tag != IPP_TAG_ENUM || !name || !values ||
        num_values <= 0 || strcmp(name, "operations-supported"))
        return next(ipp, group, value_tag, name, num_values, values);
    std::vector<int> ops(values, values + num_values);
    for (int op : fcapp::addedOperations())
        if (std::find(ops.begin(), ops.end(), op) == ops.end())
            ops.push_back(op);
    return next(ipp, group, value_tag, name, int(ops.size()), ops.data());
}
