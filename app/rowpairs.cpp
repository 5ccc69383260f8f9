// rowpairs.cpp - printing 600 rows per inch at 300.
#include "rowpairs.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "layout.h"

namespace fcapp {

// Halves the rows of a page between PAPPL and the driver. startPage stores a PairedPage for a job
// whose page needs pairing, and writeLine passes its lines through RowPairs before calling the
// driver. A job with no entry in the shared map goes straight to the driver's callbacks, so the
// entry's presence is what switches pairing on. endPage, endJob and the next startPage drop it.
const unsigned char *RowPairs::take(unsigned y, const unsigned char *line, unsigned *row)
{
    *row = y / 2;
    if (oneBit_)
        return y % 2 == 0 ? line : nullptr;
    // The even row waits in sum_ for its partner; the pointer returned for the odd row stays good
    // until the next even row overwrites it.
    if (y % 2 == 0) {
        std::memcpy(sum_.data(), line, sum_.size());
        return nullptr;
    }
    // Adding 1 rounds halves up: 10 and 13 give 12. The sum is computed as int, so 255 and 255
    // still give 255.
    for (size_t i = 0; i < sum_.size(); ++i)
        sum_[i] = (unsigned char)((sum_[i] + line[i] + 1) / 2);
    return sum_.data();
}

unsigned rowPairingFor(unsigned ydpi)
{
    return ydpi == 2u * unsigned(kRowDpi) ? 2 : 1;
}

namespace {

// The driver's own callbacks (one driver: set once).
pappl_pr_rstartpage_cb_t realStartPage;
pappl_pr_rwriteline_cb_t realWriteLine;
pappl_pr_rendpage_cb_t realEndPage;
pappl_pr_rendjob_cb_t realEndJob;

// A page being paired: the options the driver sees, at its row resolution.
struct PairedPage {
    pappl_pr_options_t options;
    RowPairs rows;
    PairedPage(const pappl_pr_options_t &o, uint32_t bytes, bool oneBit)
        : options(o), rows(bytes, oneBit)
    {
    }
};

// Guards the map only; a page's rows are used after the lock is released, so callbacks of one job
// must not overlap.
std::mutex pagesMutex;
std::map<pappl_job_t *, std::unique_ptr<PairedPage>> pages;

// The pointer outlives the lock because other jobs' insertions don't move the page; forgetPage for
// this job ends its life.
PairedPage *pairedPageOf(pappl_job_t *job)
{
    std::lock_guard lock(pagesMutex);
    const auto it = pages.find(job);
    return it == pages.end() ? nullptr : it->second.get();
}

void forgetPage(pappl_job_t *job)
{
    std::lock_guard lock(pagesMutex);
    pages.erase(job);
}

bool startPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page)
{
    // A paired page left over here would make writeLine pair the rows of a page that needs none.
    forgetPage(job);
    const cups_page_header2_t &h = options->header;
    if (rowPairingFor(h.HWResolution[1]) == 1)
        return realStartPage(job, options, device, page);
    auto paired =
        std::make_unique<PairedPage>(*options, h.cupsBytesPerLine, h.cupsBitsPerPixel == 1);
    // Only the copy is scaled, e.g. 600 dpi and 6600 rows to 300 and 3300; the caller's options
    // stay as they are.
    cups_page_header2_t &scaled = paired->options.header;
    scaled.HWResolution[1] /= 2;
    scaled.cupsHeight /= 2;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u: %ux%u dpi printed at %ux%u dpi.", page,
                h.HWResolution[0], h.HWResolution[1], scaled.HWResolution[0],
                scaled.HWResolution[1]);
    PairedPage *p = paired.get();
    {
        std::lock_guard lock(pagesMutex);
        pages[job] = std::move(paired);
    }
    return realStartPage(job, &p->options, device, page);
}

bool writeLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line)
{
    PairedPage *p = pairedPageOf(job);
    if (!p)
        return realWriteLine(job, options, device, y, line);
    unsigned row = 0;
    const unsigned char *merged = p->rows.take(y, line, &row);
    if (!merged || row >= p->options.header.cupsHeight)
        return true;
    return realWriteLine(job, &p->options, device, row, merged);
}

bool endPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page)
{
    PairedPage *p = pairedPageOf(job);
    // The driver gets the options it started the page with, so the page can be forgotten only
    // after this call.
    const bool ok = realEndPage(job, p ? &p->options : options, device, page);
    forgetPage(job);
    return ok;
}

bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    // Clears a page that started but never reached endPage.
    forgetPage(job);
    return realEndJob(job, options, device);
}

} // namespace

void pairRowsAroundRasterCallbacks(pappl_pr_driver_data_t *data)
{
    // data must still hold the driver's own callbacks: saving a wrapper here would make it call
    // itself.
    realStartPage = data->rstartpage_cb;
    realWriteLine = data->rwriteline_cb;
    realEndPage = data->rendpage_cb;
    realEndJob = data->rendjob_cb;
    data->rstartpage_cb = startPage;
    data->rwriteline_cb = writeLine;
    data->rendpage_cb = endPage;
    data->rendjob_cb = endJob;
}

} // namespace fcapp
