// supplies.cpp - estimated ink levels published as the printer's supplies.
#include "supplies.h"

#include <cstdio>
#include <cstring>

#include "ink.h"

namespace fcapp {

// Copies the ink book's estimated level for each ink of one printer into PAPPL's supply list, then
// sets or clears the printer's low and empty reasons to match. The colors table is indexed by ink
// number, so its order has to follow that of the ink book.
void updateSupplies(pappl_printer_t *printer)
{
    static const pappl_supply_color_t colors[kInks] = {
        PAPPL_SUPPLY_COLOR_BLACK,  PAPPL_SUPPLY_COLOR_CYAN,       PAPPL_SUPPLY_COLOR_MAGENTA,
        PAPPL_SUPPLY_COLOR_YELLOW, PAPPL_SUPPLY_COLOR_LIGHT_CYAN, PAPPL_SUPPLY_COLOR_LIGHT_MAGENTA,
        PAPPL_SUPPLY_COLOR_YELLOW,
    };
    const int id = papplPrinterGetID(printer);
    const auto levels = inkBook().levels(id);
    const auto used = inkBook().used(id);
    pappl_supply_t supplies[kInks];
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    for (int i = 0; i < kInks; ++i) {
        std::memset(&supplies[i], 0, sizeof(supplies[i]));
        supplies[i].color = colors[i];
        snprintf(supplies[i].description, sizeof(supplies[i].description), "%s", inkDescription(i));
        supplies[i].is_consumed = true;
        supplies[i].level = levels[i];
        supplies[i].type = PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
        // Inks after Yellow raise a reason only once some has been used. Among those in use, level
        // 0 is empty, 10 is low and 11 is neither.
        const bool inUse = i <= Yellow || used[size_t(i)] > 0;
        if (inUse && levels[i] == 0)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_EMPTY;
        else if (inUse && levels[i] <= 10)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_LOW;
    }
    papplPrinterSetSupplies(printer, kInks, supplies);
    const pappl_preason_t inkReasons =
        PAPPL_PREASON_MARKER_SUPPLY_EMPTY | PAPPL_PREASON_MARKER_SUPPLY_LOW;
    // Whatever is not raised now is removed, so a refilled ink clears its old warning; other
    // reasons stay untouched.
    papplPrinterSetReasons(printer, reasons, inkReasons & ~reasons);
}

} // namespace fcapp
