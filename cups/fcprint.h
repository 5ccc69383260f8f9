/*
 * fcprint.h - the job and page loop of the filters that print raster lines
 * (rastertofc from CUPS raster, pdftofc from rendered PDF pages).  One whole
 * page at a time: a page is formatted into memory and sent only once it is
 * complete, so a truncated page never reaches the printer; the ink of every
 * page sent is added to the queue's ledger before the next page starts.
 */
#ifndef FCPRINT_H
#define FCPRINT_H

#include "fccups.h"

#include <functional>

namespace fccups {

enum class PageEnd { Done, Cancelled, Failed };

struct FilterJob {
    InkLedger ledger;
    fchost::InkCounts jobInk;
    std::vector<uint8_t> pageBytes; /* the command stream of the page being formatted */
    fchost::PrintJob print{[this](const uint8_t *bytes, size_t count) {
        pageBytes.insert(pageBytes.end(), bytes, bytes + count);
        return true;
    }};
    ColourSettings colour;
    DirectChoices direct; /* for full pages, as clients make them */
    int pages = 0;
};

/* The queue's ledger, capacity, colour settings and choices from the
 * filter's options and environment (PPD, CUPS_CACHEDIR, PRINTER,
 * FC_PROFILE_DIR, else profileDir).  Throws fchost::Error for colour
 * settings that cannot be used. */
void setUpJob(FilterJob &job, const FilterCommand &command, const char *profileDir);

/* Read the next raster line into line (bytes long); false when the data
 * ends or cannot be read. */
using LineSource = std::function<bool(uint8_t *line, size_t bytes)>;

/* The next raster line, valid until the next call; null when the data ends
 * or cannot be read.  For sources that hold their lines already. */
using RowSource = std::function<const uint8_t *()>;

/* Print page job.pages, whose raster lines read (or rows) gives as plan
 * says. */
PageEnd printPage(FilterJob &job, const LineSource &read, const PagePlan &plan);
PageEnd printPage(FilterJob &job, const RowSource &rows, const PagePlan &plan);

/* Run a filter's pages (body returns the exit status), end the job and
 * report its ink and the marker levels; the filter's exit status. */
int runFilterJob(FilterJob &job, const std::function<int()> &body);

} // namespace fccups

#endif /* FCPRINT_H */
