// pdftofc - CUPS PDF filter for the two-cartridge inkjet.
//
//     pdftofc job user title copies options [file]
//
// Reads PDF (a file, or standard input spooled to a temporary file: the
// renderer seeks) as pdftopdf leaves it, with page ranges, copies and n-up
// done, and writes the printer's command stream on standard output.  The
// host library's renderer (MuPDF's mutool, else Ghostscript) draws each
// page whole in 8-bit sRGB at the queue's resolution and page size;
// the page is then printed as a client's full raster page is: cut to the
// imageable area and separated and halftoned in the job's colour model by
// the host's own model, so a PDF prints the same through CUPS and through
// the printer application.  SIGTERM kills the renderer, ends the page being
// printed with an eject and exits non-zero.
#include "fcprint.h"
#include "render.h"

#include <cups/ppd.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using fccups::FilterJob;
using fccups::PageEnd;

// The queue's page and resolution for the job.
struct PageSetup {
    double width = 612, length = 792; // points
    unsigned xdpi = 300, ydpi = 300;
};

void setupFromPpd(const char *ppdPath, int numOptions, cups_option_t *options, PageSetup &s)
{
    ppd_file_t *ppd = ppdOpenFile(ppdPath);
    if (!ppd)
        throw fchost::Error(std::string("Unable to read the PPD file ") + ppdPath);
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, numOptions, options);
    cups_page_header2_t h;
    const bool ok = cupsRasterInterpretPPD(&h, ppd, numOptions, options, nullptr) == 0;
    ppdClose(ppd);
    if (!ok)
        throw fchost::Error(std::string("The page settings cannot be used: ") +
                            cupsRasterErrorString());
    s.width = h.cupsPageSize[0] > 0 ? h.cupsPageSize[0] : h.PageSize[0];
    s.length = h.cupsPageSize[1] > 0 ? h.cupsPageSize[1] : h.PageSize[1];
    s.xdpi = h.HWResolution[0];
    s.ydpi = h.HWResolution[1];
}

// Without a PPD: media or PageSize by name, Resolution as "300dpi" or
// "600x300dpi"; US Letter at 300 dpi otherwise.
void setupFromOptions(int numOptions, cups_option_t *options, PageSetup &s)
{
    const char *name = cupsGetOption("media", numOptions, options);
    if (!name)
        name = cupsGetOption("PageSize", numOptions, options);
    const pwg_media_t *media = nullptr;
    if (name && !(media = pwgMediaForPWG(name)) && !(media = pwgMediaForPPD(name)))
        media = pwgMediaForLegacy(name);
    if (media) {
        s.width = media->width * 72.0 / 2540.0;
        s.length = media->length * 72.0 / 2540.0;
    }
    if (const char *res = cupsGetOption("Resolution", numOptions, options)) {
        unsigned x = 0, y = 0;
        char unit[4] = "";
        if (std::sscanf(res, "%ux%u%3s", &x, &y, unit) == 3 && !std::strcmp(unit, "dpi"))
            s.xdpi = x, s.ydpi = y;
        else if (std::sscanf(res, "%u%3s", &x, unit) == 2 && !std::strcmp(unit, "dpi"))
            s.xdpi = s.ydpi = x;
    }
}

// Throws fchost::Error for a PPD that cannot be read or used.
PageSetup pageSetup(const fccups::FilterCommand &command)
{
    PageSetup s;
    const char *ppd = std::getenv("PPD");
    if (ppd && *ppd)
        setupFromPpd(ppd, command.numOptions(), command.options(), s);
    else
        setupFromOptions(command.numOptions(), command.options(), s);
    return s;
}

// A temporary copy of standard input, removed with the job.
class SpoolFile {
  public:
    ~SpoolFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    bool copyFrom(int in);
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

bool SpoolFile::copyFrom(int in)
{
    const char *dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/pdftofc-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: Unable to make a temporary file: %s\n", std::strerror(errno));
        return false;
    }
    path_ = name;
    std::vector<uint8_t> buffer(size_t(1) << 18);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR && !fccups::cancelled())
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    if (!ok && !fccups::cancelled())
        std::fprintf(stderr, "ERROR: Unable to copy the print data: %s\n", std::strerror(errno));
    return ::close(fd) == 0 && ok;
}

// The header of a full page as a client's raster would have it: what the
// direct route cuts to the imageable area in the job's colour model.
cups_page_header2_t fullPageHeader(const fchost::DocumentRenderer &r, const PageSetup &s)
{
    cups_page_header2_t h{};
    h.HWResolution[0] = s.xdpi;
    h.HWResolution[1] = s.ydpi;
    h.PageSize[0] = unsigned(std::lround(s.width));
    h.PageSize[1] = unsigned(std::lround(s.length));
    h.cupsWidth = r.width();
    h.cupsHeight = r.height();
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = unsigned(8 * r.channels());
    h.cupsBytesPerLine = unsigned(r.rowBytes());
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = r.channels() == 1 ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    h.cupsNumColors = unsigned(r.channels());
    return h;
}

int renderJob(FilterJob &job, fchost::DocumentRenderer &renderer, const PageSetup &setup)
{
    if (!renderer.start()) {
        std::fprintf(stderr, "ERROR: The PDF document cannot be printed: %s\n",
                     renderer.failure().c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: Rendering with %s at %ux%u dpi%s%s%s\n",
                 renderer.engineReason().empty() ? "DEBUG" : "INFO",
                 fchost::engineName(renderer.engine()), setup.xdpi, setup.ydpi,
                 renderer.engineReason().empty() ? "" : " (", renderer.engineReason().c_str(),
                 renderer.engineReason().empty() ? "" : ")");
    int status = 0;
    while (status == 0 && renderer.nextPage()) {
        ++job.pages;
        fccups::PagePlan plan;
        try {
            plan = fccups::planDirectPage(fullPageHeader(renderer, setup), job.direct);
        } catch (const fchost::Error &e) {
            std::fprintf(stderr, "ERROR: Page %d cannot be printed: %s\n", job.pages, e.what());
            status = 1;
            break;
        }
        plan.job.outputProfile = job.colour.outputProfile;
        plan.job.inkLimit = job.colour.inkLimit;
        const fccups::RowSource rows = [&renderer] { return renderer.nextRow(); };
        if (fccups::printPage(job, rows, plan) != PageEnd::Done)
            status = 1;
    }
    if (status != 0 || fccups::cancelled()) {
        renderer.stop();
        return 1;
    }
    if (!renderer.finish()) {
        if (renderer.cancelled() || fccups::cancelled())
            return 1;
        std::fprintf(stderr, "ERROR: The PDF document cannot be printed: %s\n",
                     renderer.failure().c_str());
        return 1;
    }
    return 0;
}

// The job: its settings, the document (spooled when it comes on standard
// input) and its pages.
int printDocument(fccups::FilterCommand &command)
{
    FilterJob job;
    fccups::setUpJob(job, command, FC_PROFILE_DIR);
    const PageSetup setup = pageSetup(command);
    SpoolFile spool;
    std::string file;
    if (command.file()) {
        command.openInput("print file"); // refused here when it cannot be read
        file = command.file();
    } else {
        if (!spool.copyFrom(0))
            return 1;
        file = spool.path();
    }
    fchost::RenderRequest request;
    request.file = file;
    request.xdpi = setup.xdpi;
    request.ydpi = setup.ydpi;
    request.widthPoints = setup.width;
    request.lengthPoints = setup.length;
    // Gray too: the host's model makes the gray of colours, as for the
    // printer application's pages.
    request.gray = false;
    fchost::ChildHooks hooks;
    hooks.cancelled = [] { return fccups::cancelled(); };
    hooks.message = [](const std::string &line) {
        std::fprintf(stderr, "DEBUG: renderer: %s\n", line.c_str());
    };
    fchost::DocumentRenderer renderer(request, hooks);
    return fccups::runFilterJob(job, [&] { return renderJob(job, renderer, setup); });
}

} // namespace

int main(int argc, char *argv[])
{
    fccups::FilterCommand command;
    if (!command.start(argc, argv))
        return 1;
    return fccups::runFilter([&command] { return printDocument(command); });
}
