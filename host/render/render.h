/*
 * render.h - documents (PDF, PostScript) rendered into 8-bit RGB or gray
 * pages at a job's resolution and page size, page by page, for the host's
 * own separation and halftoning.
 *
 * MuPDF's mutool renders PDF at square resolutions when it is installed;
 * Ghostscript renders PostScript, PDF at resolutions with fewer rows than
 * columns per inch (600x300: mutool would draw twice the rows and average
 * them, which costs more), and PDF when mutool is not installed.  Either runs as a ChildProcess
 * (child.h), under coreutils' stdbuf where it is installed (64 KiB writes instead of 4 KiB),
 * writing netpbm pages to a pipe, read here one row at a time.  Each page is scaled to
 * fit the job's page, its proportions kept, and centred on white paper: the rows handed out are
 * always the whole page at the job's resolution.
 */
#ifndef FCHOST_RENDER_H
#define FCHOST_RENDER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"

namespace fchost {

enum class DocumentType { Pdf, PostScript };
enum class RenderEngine { MuPdf, Ghostscript };

/* "MuPDF (mutool)" or "Ghostscript (gs)". */
const char *engineName(RenderEngine engine);

struct RenderRequest {
    std::string file; /* a file the renderer can open (it seeks) */
    DocumentType type = DocumentType::Pdf;
    unsigned xdpi = 300, ydpi = 300;
    double widthPoints = 612, lengthPoints = 792; /* the job's page */
    bool gray = false;                            /* 1 channel, else RGB */
    unsigned firstPage = 1, lastPage = 0;         /* 0: to the end */
};

/* The page of a request in pixels: points at the resolution, rounded. */
uint32_t canvasWidth(const RenderRequest &request);
uint32_t canvasHeight(const RenderRequest &request);

/* The engine that would render the request, with its program's path and,
 * when a PDF goes to Ghostscript, why; none when neither program is
 * installed. */
struct EngineChoice {
    RenderEngine engine;
    std::string program;
    std::string why;
};
std::optional<EngineChoice> chooseEngine(const RenderRequest &request);

class DocumentRenderer {
  public:
    DocumentRenderer(RenderRequest request, ChildHooks hooks, ChildLimits limits = {});
    ~DocumentRenderer();
    DocumentRenderer(const DocumentRenderer &) = delete;
    DocumentRenderer &operator=(const DocumentRenderer &) = delete;

    /* Choose the engine and start it; false with failure() set. */
    bool start();
    RenderEngine engine() const { return engine_; }
    /* Why a PDF goes to Ghostscript ("" for MuPDF, or PostScript). */
    const std::string &engineReason() const { return why_; }

    /* Go to the next page (the rows of the one before it not read are
     * dropped); false at the end of the document or on a failure. */
    bool nextPage();
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int channels() const { return request_.gray ? 1 : 3; }
    size_t rowBytes() const { return size_t(width_) * size_t(channels()); }
    unsigned pages() const { return pages_; }

    /* The page's next row (rowBytes()); false when the renderer's output
     * ends within the page, fails or the job is cancelled. */
    bool readRow(uint8_t *row);
    /* The same without a copy where it can: the row, valid until the next
     * call, often in the renderer's read buffer itself; null where readRow
     * returns false. */
    const uint8_t *nextRow();

    /* After the last page: wait for the renderer to exit.  True when it
     * exited cleanly having given at least one page. */
    bool finish();
    /* Kill the renderer now. */
    void stop() { child_.stop(); }

    bool cancelled() const { return child_.cancelled(); }
    /* Why rendering failed, in a sentence for the user; empty when it did
     * not. */
    const std::string &failure() const { return failure_; }

  private:
    struct Image {
        uint32_t width = 0, height = 0;
        int channels = 0;
    };
    bool fill();
    bool readBytes(uint8_t *to, size_t bytes);
    bool readToken(std::string &token);
    bool readHeader(Image &image, bool &atEnd);
    bool readImageRow(uint8_t *to);
    bool skipImageRows();
    bool readRenderedRow(int64_t i, uint8_t *row);
    void placeRow(const uint8_t *image, uint8_t *row) const;
    bool fail(const std::string &why);

    RenderRequest request_;
    ChildProcess child_;
    RenderEngine engine_ = RenderEngine::MuPdf;
    std::string why_;
    unsigned rowFactor_ = 1; /* rendered rows averaged into one */
    uint32_t width_ = 0, height_ = 0;
    Image image_;
    int64_t top_ = 0, left_ = 0; /* the image's place on the rendered page */
    uint32_t canvasRow_ = 0;     /* next row handed out */
    uint32_t imageRow_ = 0;      /* next image row in the stream */
    unsigned pages_ = 0;
    bool inPage_ = false;
    std::vector<uint8_t> buffer_; /* read ahead from the pipe */
    size_t start_ = 0, end_ = 0;
    bool eof_ = false;
    std::vector<uint8_t> imageLine_;
    std::vector<uint8_t> row_; /* nextRow's copy, where the row is not whole in buffer_ */
    std::vector<uint16_t> sum_;
    std::string failure_;
};

} // namespace fchost

#endif /* FCHOST_RENDER_H */
