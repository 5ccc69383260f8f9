// filters.cpp - the document filters.  PNG and JPEG documents are read by the
// host library's readers (a JPEG set upright by its EXIF orientation) and
// printed through PAPPL's image placement and the driver's raster callbacks; a document that is not
// what its format says, cannot be read or is too large ends its job with document-format-error.
#include "filters.h"

#include <cstring>
#include <string>
#include <vector>

#include "exif.h"
#include "fchost.h"
#include "pappl/device_lease.h"
#include "rawprint.h"
#include "scheduler.h"

namespace fcapp {

bool printPdf(pappl_job_t *job, pappl_device_t *device, void *data);    // filters_pdf.cpp
bool printRaster(pappl_job_t *job, pappl_device_t *device, void *data); // filters_raster.cpp

namespace {

enum class ImageKind { Png, Jpeg };

bool isPng(const std::vector<uint8_t> &bytes)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && !std::memcmp(bytes.data(), signature, 8);
}

fchost::Image readDocument(pappl_job_t *job, ImageKind kind)
{
    const char *path = papplJobGetFilename(job);
    std::vector<uint8_t> bytes = fchost::readFileBytes(path ? path : "");
    const std::string name = "document";
    if (kind == ImageKind::Png) {
        if (!isPng(bytes))
            throw fchost::Error(name + ": not a PNG file");
        return fchost::readImageData(bytes.data(), bytes.size(), name);
    }
    const int orientation = jpegOrientation(bytes.data(), bytes.size());
    if (orientation != 1)
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "EXIF orientation %d: the photo is set upright.",
                    orientation);
    return upright(fchost::readJpegData(bytes.data(), bytes.size(), name), orientation);
}

bool printImage(pappl_job_t *job, pappl_device_t *device, void *data)
{
    const ImageKind kind = *static_cast<const ImageKind *>(data);
    return printWithLease(job, device, [job, kind](pappl_device_t *leased) {
        fchost::Image img;
        try {
            img = readDocument(job, kind);
        } catch (const std::exception &e) {
            // fchost::Error, or no memory for the pixels.
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", e.what());
            papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
            return false;
        }
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s image of %u x %u pixels, %s.",
                    kind == ImageKind::Png ? "PNG" : "JPEG", img.width, img.height,
                    img.channels == 3 ? "colour" : "gray");
        pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, img.channels == 3);
        if (!options)
            return false;
        const bool ok =
            papplJobFilterImage(job, leased, options, img.pixels.data(), int(img.width),
                                int(img.height), img.channels, 0, kind == ImageKind::Jpeg);
        papplJobDeletePrintOptions(options);
        return ok;
    });
}

const ImageKind kPng = ImageKind::Png;
const ImageKind kJpeg = ImageKind::Jpeg;

} // namespace

void addFilters(pappl_system_t *system)
{
    // Filters to the driver's own format come before PAPPL's built-in ones
    // to PWG raster (PAPPL looks for that pair first).
    papplSystemAddMIMEFilter(system, "image/png", kRawFormat, printImage,
                             const_cast<ImageKind *>(&kPng));
    papplSystemAddMIMEFilter(system, "image/jpeg", kRawFormat, printImage,
                             const_cast<ImageKind *>(&kJpeg));
    papplSystemAddMIMEFilter(system, "application/pdf", kRawFormat, printPdf, nullptr);
    papplSystemAddMIMEFilter(system, "image/pwg-raster", kRawFormat, printRaster, nullptr);
    papplSystemAddMIMEFilter(system, "image/urf", kRawFormat, printRaster, nullptr);
    // Held jobs wait for their time; the scheduler looks at them now and then.
    checkHeldJobsPeriodically(system);
}

} // namespace fcapp
