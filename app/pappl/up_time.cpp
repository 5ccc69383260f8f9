// up_time.cpp - printer-up-time during a printer's first second.
//
// PAPPL 1.3.1 counts printer-up-time (and job-printer-up-time,
// system-up-time) as whole seconds since the object was created, so it is 0
// during the first second, where IPP requires at least 1.  Up-times are
// added as at least 1; every later value is PAPPL's.
#include <cstring>

#include "integer_attributes.h"

namespace fcapp::pappl {

int upTimeValue(const char *name, int value)
{
    static const char *const names[] = {"printer-up-time", "job-printer-up-time", "system-up-time",
                                        "notify-printer-up-time"};
    if (value >= 1)
        return value;
    for (const char *n : names)
        if (!strcmp(name, n))
            return 1;
    return value;
}

} // namespace fcapp::pappl
