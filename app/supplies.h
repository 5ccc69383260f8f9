// supplies.h - the printer's estimated ink levels as its PAPPL supplies.
#ifndef FCAPP_SUPPLIES_H
#define FCAPP_SUPPLIES_H

#include <pappl/pappl.h>

namespace fcapp {

// Publish the estimated ink levels of printer (the ink book's) as its
// supplies, with marker-supply-low and -empty for the inks in use.
void updateSupplies(pappl_printer_t *printer);

} // namespace fcapp

#endif // FCAPP_SUPPLIES_H
