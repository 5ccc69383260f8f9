// hold_until_reason.cpp - the job-state-reasons of a job held until later.
//
// PAPPL 1.3.1 lists a job's state reasons from a bit loop that stops one
// bit short of "job-hold-until-specified", so a job whose only reason is
// that hold gets an empty list, which libcups refuses to add: the job's
// attributes then have no job-state-reasons at all.  That empty list can
// come from nothing else, so this definition, taking PAPPL's calls to
// ippAddStrings first, adds the missing reason in its place and passes
// every other call to libcups unchanged.
#include <cups/ipp.h>
#include <cstring>
#include <dlfcn.h>

extern "C" ipp_attribute_t *ippAddStrings(ipp_t *ipp, ipp_tag_t group, ipp_tag_t value_tag,
                                          const char *name, int num_values, const char *language,
                                          const char *const *values)
{
    using Fn = decltype(&ippAddStrings);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ippAddStrings"));
    if (num_values == 0 && name && !strcmp(name, "job-state-reasons"))
        return ippAddString(ipp, group, value_tag, name, language, "job-hold-until-specified");
    return next ? next(ipp, group, value_tag, name, num_values, language, values) : nullptr;
}
