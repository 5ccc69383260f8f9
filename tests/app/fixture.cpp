// fixture.cpp - documents for the printer application test:
//   fcapp_fixture png FILE   200 x 300 RGB PNG, top half red, bottom half blue
//   fcapp_fixture pwg FILE   one Letter page of 8-bit gray PWG raster at
//                            300 dpi, white with a black 300 x 300 square at
//                            columns 600-899, rows 400-699
//   fcapp_fixture pwg600 FILE the same page at 600x600 dpi (square at
//                            columns 1200-1799, rows 800-1399)
//   fcapp_fixture sample TYPE DPI MEDIA FILE
//                            one page of PWG raster of TYPE (black_1,
//                            sgray_8, srgb_8, cmyk_8) at DPI on PWG media
//                            MEDIA: grey and colour bars on white
#include <cups/raster.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fchost.h"

namespace {

int writePng(const char *path)
{
    fchost::Image img;
    img.width = 200;
    img.height = 300;
    img.channels = 3;
    img.pixels.assign(size_t(img.width) * img.height * 3, 0);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            uint8_t *p = img.row(y) + 3 * x;
            (y < img.height / 2 ? p[0] : p[2]) = 255;
        }
    fchost::writePng(path, img);
    return 0;
}

int writePwg(const char *path, int dpi = 300)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t h;
    pwg_media_t *media = pwgMediaForPWG("na_letter_8.5x11in");
    if (!ras || !media ||
        !cupsRasterInitPWGHeader(&h, media, "sgray_8", dpi, dpi, "one-sided", nullptr)) {
        fprintf(stderr, "fcapp_fixture: cannot start the raster\n");
        return 1;
    }
    cupsRasterWriteHeader2(ras, &h);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
        std::memset(line.data(), 255, line.size());
        // One inch square, 4/3 inch from the top and 2 inches from the left.
        const unsigned at = unsigned(dpi) * 4 / 3;
        if (y >= at && y < at + unsigned(dpi))
            std::memset(line.data() + 2 * dpi, 0, size_t(dpi));
        cupsRasterWritePixels(ras, line.data(), unsigned(line.size()));
    }
    cupsRasterClose(ras);
    close(fd);
    return 0;
}

// Value of channel c (of n) at x in a bar chart: ink density 0-255 in bars
// across the page, white in between.
unsigned char barInk(unsigned x, unsigned width, unsigned c)
{
    const unsigned bar = x * 8 / (width ? width : 1);
    if (bar % 2)
        return 0;
    return (unsigned char)(64 + 48 * (bar / 2) + 16 * c);
}

int writeSample(const char *type, const char *dpiText, const char *mediaName, const char *path)
{
    const int dpi = atoi(dpiText);
    pwg_media_t *media = pwgMediaForPWG(mediaName);
    cups_page_header2_t h;
    if (dpi <= 0 || !media ||
        !cupsRasterInitPWGHeader(&h, media, type, dpi, dpi, "one-sided", nullptr)) {
        fprintf(stderr, "fcapp_fixture: bad sample %s %s %s\n", type, dpiText, mediaName);
        return 2;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    if (!ras || !cupsRasterWriteHeader2(ras, &h)) {
        fprintf(stderr, "fcapp_fixture: cannot start the raster\n");
        close(fd);
        return 1;
    }
    const unsigned channels = h.cupsBitsPerPixel / (h.cupsBitsPerColor ? h.cupsBitsPerColor : 1);
    const bool additive =
        h.cupsColorSpace == CUPS_CSPACE_SW || h.cupsColorSpace == CUPS_CSPACE_SRGB;
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
        std::memset(line.data(), additive ? 255 : 0, line.size());
        const bool inked = (y * 10 / h.cupsHeight) % 2 == 1;
        for (unsigned x = 0; inked && x < h.cupsWidth; ++x) {
            if (h.cupsBitsPerPixel == 1) {
                if (barInk(x, h.cupsWidth, 0))
                    line[x / 8] |= (unsigned char)(0x80 >> (x % 8));
                continue;
            }
            for (unsigned c = 0; c < channels; ++c) {
                const unsigned char ink = barInk(x, h.cupsWidth, c);
                line[x * channels + c] = additive ? (unsigned char)(255 - ink) : ink;
            }
        }
        cupsRasterWritePixels(ras, line.data(), unsigned(line.size()));
    }
    cupsRasterClose(ras);
    return close(fd) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && !strcmp(argv[1], "sample"))
        return writeSample(argv[2], argv[3], argv[4], argv[5]);
    if (argc != 3) {
        fputs("usage: fcapp_fixture png|pwg FILE\n", stderr);
        return 2;
    }
    try {
        if (!strcmp(argv[1], "png"))
            return writePng(argv[2]);
        if (!strcmp(argv[1], "pwg"))
            return writePwg(argv[2]);
        if (!strcmp(argv[1], "pwg600"))
            return writePwg(argv[2], 600);
    } catch (const fchost::Error &e) {
        fprintf(stderr, "fcapp_fixture: %s\n", e.what());
        return 1;
    }
    fputs("usage: fcapp_fixture png|pwg FILE | sample TYPE DPI MEDIA FILE\n", stderr);
    return 2;
}
