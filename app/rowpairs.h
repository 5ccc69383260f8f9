// rowpairs.h - raster at twice the printer's row resolution (600x600 dpi,
// what clients make of the 600 dpi the printer lists) printed at its own
// 300 rows per inch: each pair of raster rows becomes one printer row.
#ifndef FCAPP_ROWPAIRS_H
#define FCAPP_ROWPAIRS_H

#include <pappl/pappl.h>

#include <cstdint>
#include <vector>

namespace fcapp {

// One page's pairing of rows.  8-bit samples of the two rows are averaged
// (the density of both is kept); 1-bit rows, already halftoned, keep the
// first of each pair.
class RowPairs {
  public:
    RowPairs(uint32_t bytesPerLine, bool oneBit) : oneBit_(oneBit), sum_(bytesPerLine) {}

    // Raster line y (0, 1, 2, ... in order).  Returns the printer row's
    // line once its pair is complete, else nullptr; *row is then y / 2.
    const unsigned char *take(unsigned y, const unsigned char *line, unsigned *row);

  private:
    bool oneBit_;
    std::vector<unsigned char> sum_;
};

// Rows per inch a raster at ydpi is printed with pairs of rows merged:
// 2 for twice the printer's rows, else 1 (printed as it is, or refused).
unsigned rowPairingFor(unsigned ydpi);

// Installs, around the driver's raster callbacks in data, the pairing of
// rows for pages at twice the printer's row resolution: the driver then
// sees such a page as one at its own row resolution.  Other pages pass
// through unchanged.
void pairRowsAroundRasterCallbacks(pappl_pr_driver_data_t *data);

} // namespace fcapp

#endif // FCAPP_ROWPAIRS_H
