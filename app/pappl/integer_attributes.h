// integer_attributes.h - the integer attributes PAPPL 1.3.1 adds wrongly,
// mended as it adds them (ipp_add_integer.cpp takes over ippAddInteger).
#ifndef FCAPP_PAPPL_INTEGER_ATTRIBUTES_H
#define FCAPP_PAPPL_INTEGER_ATTRIBUTES_H

#include <cups/ipp.h>

namespace fcapp::pappl {

// The value to add for an up-time attribute (up_time.cpp).
int upTimeValue(const char *name, int value);

// Notes the printer-id PAPPL gives a printer it is creating (runtime_printer_id.cpp).
void notePrinterIdAttribute(ipp_t *ipp, ipp_tag_t group, const char *name, int value,
                            ipp_attribute_t *attr);

} // namespace fcapp::pappl

#endif // FCAPP_PAPPL_INTEGER_ATTRIBUTES_H
