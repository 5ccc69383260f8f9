// fixture.cpp - documents and requests for the printer application under
// load and bad input.
//
//   soak_fixture KIND FILE          write one document:
//     png jpeg pdf pwg urf          good documents (colour picture; the PDF
//                                   has two pages; PWG and URF one)
//     png-huge                      a valid PNG header of 60000 x 60000
//     png-truncated png-random      a PNG cut in half; the signature then noise
//     jpeg-truncated                a JPEG cut in half
//     pdf-broken                    a PDF header then noise
//     pdf-long                      400 pages (to cancel while it prints)
//     pwg-long                      30 Letter pages of sRGB ink from edge to
//                                   edge (to cancel while it prints)
//     png-big                       a Letter page of ink at 300 dpi
//     pwg-tall                      one 300 dpi page of 40000 rows, ink at the end
//     pwg-truncated                 a Letter page with half of its rows
//     pwg-huge                      a 100000 x 100000 page header and no data
//   soak_fixture garbage PORT N     send N malformed IPP requests to
//                                   127.0.0.1:PORT (noise, a lying
//                                   attribute length, a short body)
#include <arpa/inet.h>
#include <cups/raster.h>
#include <fcntl.h>
// jpeglib.h wants stdio.h first.
#include <cstdio>
#include <jpeglib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fchost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 300 x 200 pixels: red, green and blue bands over a gray ramp.
fchost::Image picture()
{
    fchost::Image img;
    img.width = 300;
    img.height = 200;
    img.channels = 3;
    img.pixels.resize(size_t(img.width) * img.height * 3);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            uint8_t *p = img.row(y) + 3 * x;
            const uint8_t ramp = uint8_t(x * 255 / img.width);
            p[0] = p[1] = p[2] = ramp;
            if (y < 60)
                p[1] = p[2] = 0, p[0] = 255;
            else if (y < 120)
                p[0] = p[2] = 0, p[1] = 255;
            else if (y < 160)
                p[0] = p[1] = 0, p[2] = 255;
        }
    return img;
}

bool writeFile(const char *path, const Bytes &bytes)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

Bytes readBack(const char *path)
{
    return fchost::readFileBytes(path);
}

Bytes jpegBytes(const fchost::Image &img)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(img.row(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    free(out);
    return bytes;
}

void put32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

void pngChunk(Bytes &b, const char *type, const Bytes &data)
{
    put32(b, uint32_t(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
}

// A well-formed PNG header for a picture far larger than any page, with one
// row of data.
Bytes hugePng()
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, 60000);
    put32(ihdr, 60000);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    pngChunk(b, "IHDR", ihdr);
    Bytes raw(1 + 60000 * 3, 0);
    Bytes z(compressBound(uLong(raw.size())));
    uLongf zlen = uLongf(z.size());
    compress(z.data(), &zlen, raw.data(), uLong(raw.size()));
    z.resize(zlen);
    pngChunk(b, "IDAT", z);
    pngChunk(b, "IEND", {});
    return b;
}

Bytes noiseAfter(Bytes head, size_t count)
{
    std::mt19937 rng(7);
    for (size_t i = 0; i < count; ++i)
        head.push_back(uint8_t(rng()));
    return head;
}

// Letter pages of filled rectangles: two different ones, or `pages` of
// the first.
Bytes pdf(int pages = 0)
{
    const std::string page1 = "1 0 0 rg 72 480 240 240 re f 0 0 1 rg 320 120 200 160 re f";
    const std::string page2 = "0 g 100 100 400 60 re f 0 1 0 rg 100 300 60 400 re f";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(page1.size()) + " >>\nstream\n" + page1 + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        "<< /Length " + std::to_string(page2.size()) + " >>\nstream\n" + page2 + "\nendstream",
    };
    if (pages > 0) {
        std::string kids;
        for (int i = 0; i < pages; ++i)
            kids += "3 0 R ";
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    }
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(out.begin(), out.end());
}

// A raster file: header from the media, type and resolution, then rows
// from row(y, line) for the first `rows` rows (all when rows < 0).
bool writeRaster(const char *path, cups_mode_t mode, const char *type, unsigned height,
                 unsigned width, long rows,
                 const std::function<void(unsigned, std::vector<unsigned char> &)> &row,
                 unsigned pages = 1)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    cups_raster_t *ras = cupsRasterOpen(fd, mode);
    cups_page_header2_t h;
    if (!ras || !cupsRasterInitPWGHeader(&h, pwgMediaForPWG("na_letter_8.5x11in"), type, 300, 300,
                                         "one-sided", nullptr))
        return false;
    if (width) {
        h.cupsWidth = width;
        h.cupsBytesPerLine = width * h.cupsBitsPerPixel / 8;
    }
    if (height)
        h.cupsHeight = height;
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    const unsigned count = rows < 0 ? h.cupsHeight : unsigned(rows);
    for (unsigned page = 0; page < pages; ++page) {
        cupsRasterWriteHeader2(ras, &h);
        for (unsigned y = 0; y < count; ++y) {
            row(y, line);
            cupsRasterWritePixels(ras, line.data(), unsigned(line.size()));
        }
    }
    cupsRasterClose(ras);
    close(fd);
    return true;
}

// Colour page: white with a red square at 600..899 x 400..699.
void colourRow(unsigned y, std::vector<unsigned char> &line)
{
    std::memset(line.data(), 255, line.size());
    if (y >= 400 && y < 700)
        for (unsigned x = 600; x < 900; ++x)
            line[3 * x + 1] = line[3 * x + 2] = 0;
}

// Ink everywhere: blocks of 32 x 8 pixels of changing colours (they compress).
void inkRow(unsigned y, std::vector<unsigned char> &line)
{
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = uint8_t(((i / 96) * 37 + (y / 8) * 11 + (i % 3) * 85) & 0xbf);
}

// Gray page: white, black bars at rows 100-199 and past 39000.
void tallRow(unsigned y, std::vector<unsigned char> &line)
{
    std::memset(line.data(), 255, line.size());
    if ((y >= 100 && y < 200) || y >= 39000)
        std::memset(line.data() + 300, 0, 600);
}

int writeDocument(const std::string &kind, const char *path)
{
    const auto done = [&](bool ok) {
        if (!ok)
            fprintf(stderr, "soak_fixture: cannot write %s\n", path);
        return ok ? 0 : 1;
    };
    if (kind == "png" || kind == "png-truncated" || kind == "png-random") {
        fchost::writePng(path, picture());
        Bytes b = readBack(path);
        if (kind == "png-truncated")
            b.resize(b.size() / 2);
        else if (kind == "png-random")
            b = noiseAfter(Bytes(b.begin(), b.begin() + 8), 4096);
        return done(writeFile(path, b));
    }
    if (kind == "jpeg" || kind == "jpeg-truncated") {
        Bytes b = jpegBytes(picture());
        if (kind == "jpeg-truncated")
            b.resize(b.size() / 2);
        return done(writeFile(path, b));
    }
    if (kind == "png-huge")
        return done(writeFile(path, hugePng()));
    if (kind == "pdf")
        return done(writeFile(path, pdf()));
    if (kind == "pdf-long")
        return done(writeFile(path, pdf(400)));
    if (kind == "pdf-broken") {
        const std::string head = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R";
        return done(writeFile(path, noiseAfter(Bytes(head.begin(), head.end()), 2048)));
    }
    if (kind == "pwg")
        return done(writeRaster(path, CUPS_RASTER_WRITE_PWG, "srgb_8", 0, 0, -1, colourRow));
    if (kind == "urf")
        return done(writeRaster(path, CUPS_RASTER_WRITE_APPLE, "srgb_8", 0, 0, -1, colourRow));
    if (kind == "pwg-tall")
        return done(writeRaster(path, CUPS_RASTER_WRITE_PWG, "sgray_8", 40000, 0, -1, tallRow));
    if (kind == "pwg-truncated")
        return done(writeRaster(path, CUPS_RASTER_WRITE_PWG, "srgb_8", 0, 0, 1650, colourRow));
    if (kind == "pwg-long")
        return done(writeRaster(path, CUPS_RASTER_WRITE_PWG, "srgb_8", 0, 0, -1, inkRow, 30));
    if (kind == "png-big") {
        fchost::Image img;
        img.width = 2550;
        img.height = 3300;
        img.channels = 3;
        img.pixels.resize(size_t(img.width) * img.height * 3);
        std::vector<unsigned char> line(size_t(img.width) * 3);
        for (uint32_t y = 0; y < img.height; ++y) {
            inkRow(y, line);
            std::memcpy(img.row(y), line.data(), line.size());
        }
        fchost::writePng(path, img);
        return done(true);
    }
    if (kind == "pwg-huge")
        return done(
            writeRaster(path, CUPS_RASTER_WRITE_PWG, "sgray_8", 100000, 100000, 0, colourRow));
    fprintf(stderr, "soak_fixture: unknown document kind %s\n", kind.c_str());
    return 2;
}

// ------------------------------------------------------------ bad requests

std::string ippRequest(bool lyingLength)
{
    std::string b;
    b += std::string("\x02\x00\x00\x02", 4); // IPP 2.0, Print-Job
    b += std::string("\x00\x00\x00\x01", 4); // request-id 1
    b += '\x01';                             // operation attributes
    const auto attr = [&](char tag, const std::string &name, const std::string &value) {
        b += tag;
        b += char(name.size() >> 8);
        b += char(name.size());
        b += name;
        b += char(value.size() >> 8);
        b += char(value.size());
        b += value;
    };
    attr('\x47', "attributes-charset", "utf-8");
    attr('\x48', "attributes-natural-language", "en");
    if (lyingLength) {
        // printer-uri whose value claims 60000 bytes that never come.
        b += '\x45';
        b += std::string("\x00\x0bprinter-uri", 13);
        b += std::string("\xea\x60", 2);
        b += "ipp://x";
    } else {
        b += '\x03';
        b += "%PDF-garbage";
    }
    return b;
}

bool sendRequest(int port, const std::string &body, size_t claimedLength)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr)) {
        close(s);
        return false;
    }
    const std::string head =
        "POST /ipp/print/p1 HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
        "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(claimedLength) +
        "\r\n\r\n";
    const std::string all = head + body;
    (void)!write(s, all.data(), all.size());
    shutdown(s, SHUT_WR);
    // Read whatever comes back, for at most two seconds.
    char buffer[4096];
    pollfd fd{s, POLLIN, 0};
    for (int i = 0; i < 20 && poll(&fd, 1, 100) >= 0;) {
        if (!(fd.revents & (POLLIN | POLLHUP))) {
            ++i;
            continue;
        }
        if (read(s, buffer, sizeof buffer) <= 0)
            break;
    }
    close(s);
    return true;
}

int sendGarbage(int port, int count)
{
    std::mt19937 rng{unsigned(port)};
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        std::string body;
        size_t claimed;
        switch (i % 3) {
        case 0: // noise
            for (int k = 0; k < 300; ++k)
                body += char(rng());
            claimed = body.size();
            break;
        case 1: // an attribute longer than the request
            body = ippRequest(true);
            claimed = body.size();
            break;
        default: // a request that stops short of its Content-Length
            body = ippRequest(false);
            claimed = body.size() + 100000;
            break;
        }
        sent += sendRequest(port, body, claimed) ? 1 : 0;
    }
    return sent == count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "garbage"))
        return sendGarbage(atoi(argv[2]), atoi(argv[3]));
    if (argc != 3) {
        fputs("usage: soak_fixture KIND FILE | soak_fixture garbage PORT COUNT\n", stderr);
        return 2;
    }
    try {
        return writeDocument(argv[1], argv[2]);
    } catch (const fchost::Error &e) {
        fprintf(stderr, "soak_fixture: %s\n", e.what());
        return 1;
    }
}
