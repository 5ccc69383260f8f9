// image - PBM in and out, the subtractive paint of a page, PNG out.
#include "fcdecode.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace fcdecode {
namespace {

// Share of red, green and blue each ink lets through, in 1/255.
struct Ink {
    // Each channel is a multiplier: 0 blocks it, 255 leaves it as it was, and 128 passes about
    // half.
    uint8_t r, g, b;
};

constexpr Ink cyan{0, 255, 255}, magenta{255, 0, 255}, yellow{255, 255, 0}, black{0, 0, 0};
constexpr Ink lightCyan{128, 255, 255}, lightMagenta{255, 128, 255}, lightYellow{255, 255, 128};

// Returns one ink for each plane, in plane order, so renderRgb can index the result by plane
// number. A plane count outside 1, 3, 4 and 6 still gets a full list, all black, which keeps that
// indexing in range.
std::vector<Ink> inksFor(size_t planes)
{
    switch (planes) {
    case 1: return {black};
    case 3: return {cyan, magenta, yellow};
    case 4: return {cyan, magenta, yellow, black};
    case 6: return {cyan, magenta, yellow, lightCyan, lightMagenta, lightYellow};
    default: return std::vector<Ink>(planes, black);
    }
}

// A PBM reader over a whole file's bytes; every read is bounds-checked.
class PbmReader {
  public:
    explicit PbmReader(const std::vector<uint8_t> &b) : b_(b) {}

    // Parses the header, checks the size, then hands the pixels to readRaw (P4) or readPlain (P1).
    // On failure it returns nullopt with error set, and the caller adds the path to the message.
    std::optional<Bitmap> read(std::string &error)
    {
        if (b_.size() < 2 || b_[0] != 'P' || (b_[1] != '1' && b_[1] != '4')) {
            error = "not a PBM file (P1 or P4)";
            return std::nullopt;
        }
        const bool raw = b_[1] == '4';
        pos_ = 2;
        Bitmap bm;
        // The product is taken in 64 bits because two valid ints can overflow 32. A size of 50000
        // x 50000 is 2500000000 pixels, over the limit of 2147483648, and is refused. The sign
        // tests come first, so the casts to unsigned see positive values.
        if (!number(bm.width) || !number(bm.height) || bm.width <= 0 || bm.height <= 0 ||
            static_cast<uint64_t>(bm.width) * static_cast<uint64_t>(bm.height) > (1ull << 31)) {
            error = "bad PBM size";
            return std::nullopt;
        }
        // The data must be there before its size is allocated: a raw row takes
        // (width + 7) / 8 bytes, a plain pixel at least one.
        const uint64_t need = raw ? (static_cast<uint64_t>(bm.width) + 7) / 8 * bm.height
                                  : static_cast<uint64_t>(bm.width) * bm.height;
        // A lower bound only: the count from pos_ still includes the whitespace after the height,
        // and plain data may hold spaces and comments. Both pixel readers therefore check again as
        // they go.
        if (pos_ >= b_.size() || b_.size() - pos_ < need) {
            error = "PBM data ends early";
            return std::nullopt;
        }
        // Bits hold one byte per pixel, row after row. They must be sized here because readPlain
        // walks the vector and readRaw writes by index.
        bm.bits.assign(static_cast<size_t>(bm.width) * static_cast<size_t>(bm.height), 0);
        if (raw ? readRaw(bm) : readPlain(bm))
            return bm;
        error = "PBM data ends early";
        return std::nullopt;
    }

  private:
    // Skips white space and '#' comments. A comment ends before its newline, which the next turn
    // of the loop takes as ordinary space, so several comment lines in a row are passed over.
    void skipSpace()
    {
        while (pos_ < b_.size()) {
            if (b_[pos_] == '#')
                while (pos_ < b_.size() && b_[pos_] != '\n')
                    ++pos_;
            else if (std::isspace(b_[pos_]))
                ++pos_;
            else
                break;
        }
    }

    // Reads an unsigned decimal and leaves pos_ on the byte after the last digit taken. False
    // means no digit was found. Nine digits at most are taken, so v stays at or below 999999999
    // and cannot overflow an int.
    bool number(int &v)
    {
        skipSpace();
        v = 0;
        size_t digits = 0;
        while (pos_ < b_.size() && std::isdigit(b_[pos_]) && digits < 9) {
            v = v * 10 + (b_[pos_++] - '0');
            ++digits;
        }
        return digits > 0;
    }

    bool readRaw(Bitmap &bm)
    {
        ++pos_; // the single whitespace byte after the height
        const size_t stride = (static_cast<size_t>(bm.width) + 7) / 8;
        // Checked again now that the whitespace byte is behind pos_. The first half of the test
        // keeps the subtraction from wrapping.
        if (pos_ > b_.size() || b_.size() - pos_ < stride * static_cast<size_t>(bm.height))
            return false;
        for (int y = 0; y < bm.height; ++y)
            for (int x = 0; x < bm.width; ++x) {
                const uint8_t byte = b_[pos_ + static_cast<size_t>(y) * stride + x / 8];
                // Rows are padded to whole bytes and the leftmost pixel is the top bit. For x = 10
                // the byte is number 1 of the row and the shift is 7 - 2 = 5.
                bm.bits[static_cast<size_t>(y) * bm.width + x] = (byte >> (7 - x % 8)) & 1;
            }
        return true;
    }

    // Takes one digit per pixel. Space between digits is optional, so "0110" gives four pixels; a
    // byte that is neither digit, space nor comment ends the read with false.
    bool readPlain(Bitmap &bm)
    {
        for (uint8_t &bit : bm.bits) {
            skipSpace();
            if (pos_ >= b_.size() || (b_[pos_] != '0' && b_[pos_] != '1'))
                return false;
            bit = b_[pos_++] == '1';
        }
        return true;
    }

    // Held by reference: the vector must outlive the reader.
    const std::vector<uint8_t> &b_;
    size_t pos_ = 0;
};

// Read path whole, or until enough(bytes so far) says the rest cannot
// matter; tooLong ends the message for more than maxBytes.
std::vector<uint8_t> readBytes(const std::string &path, uint64_t maxBytes, const char *tooLong,
                               const std::function<bool(const std::vector<uint8_t> &)> &enough)
{
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(name + ": cannot open: " + std::strerror(errno));
    // Closed on every way out; standard input stays open.
    const std::unique_ptr<const int, void (*)(const int *)> closer(standardInput ? nullptr : &fd,
                                                                   [](const int *d) { close(*d); });
    // Zeroed first, so that when fstat fails the mode matches neither a directory nor a regular
    // file and reading simply goes on without a reserve.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        throw Error(name + ": is a directory");
    std::vector<uint8_t> bytes;
    // The size only saves reallocations. The limit is enforced in the loop below, which also
    // covers pipes and files that grow while being read.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= maxBytes &&
        static_cast<uint64_t>(st.st_size) <= bytes.max_size())
        bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            break;
        // A signal interrupted the read before it delivered data, so it is tried again instead of
        // being reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(name + ": read error: " + std::strerror(errno));
        // bytes.size() never exceeds maxBytes here, so the subtraction cannot wrap. With a limit
        // of 100000 and 65536 bytes held, a read of 34465 throws while one of 34464 still fits.
        if (static_cast<uint64_t>(n) > maxBytes - bytes.size())
            throw Error(name + ": longer than " + std::to_string(maxBytes) + " bytes" + tooLong);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (enough && enough(bytes))
            break;
    }
    return bytes;
}

} // namespace

// Passes no early-stop test, so the input is read to its end or until it breaks the limit.
std::vector<uint8_t> readFile(const std::string &path, uint64_t maxBytes)
{
    return readBytes(path, maxBytes, "", nullptr);
}

// A hopeless stream stops being read early, but only its bytes are returned, not the fault. The
// caller has to parse them again to get the commands or the error.
std::vector<uint8_t> readStream(const std::string &path, uint64_t maxBytes)
{
    // Parsed again each time the bytes read double: a fault more than one
    // longest command before the end is not the cut of an unfinished read,
    // and nothing read later changes it.
    size_t checkAt = size_t{1} << 16;
    const auto enough = [&](const std::vector<uint8_t> &bytes) {
        // The first check comes at 65536 bytes, the next once twice the checked size is held.
        // Doubling keeps the total parsing work proportional to the input, where a parse after
        // each chunk would grow with its square. checkAt is captured by reference so that it lasts
        // between calls.
        if (bytes.size() < checkAt)
            return false;
        checkAt = bytes.size() * 2;
        const Parsed parsed = parse(bytes);
        return parsed.error && parsed.error->offset() + FC_MAX_RECORD_BYTES < bytes.size();
    };
    return readBytes(path, maxBytes, ", more than the longest stream one page can make", enough);
}

// Failures reach the caller as an Error: readFile throws its own, and a parse failure is given the
// path here.
Bitmap readPbm(const std::string &path)
{
    const auto bytes = readFile(path);
    std::string error;
    auto bm = PbmReader(bytes).read(error);
    if (!bm)
        throw Error(path + ": " + error);
    return std::move(*bm);
}

// Hands over one row at a time from the top, a byte per pixel, so row y starts at y * width. The
// commit comes after the last row, and an exception on the way skips it.
void writePbm(const std::string &path, const Bitmap &bm)
{
    fchost::PbmFile out(path, static_cast<uint32_t>(bm.width), static_cast<uint32_t>(bm.height));
    for (int y = 0; y < bm.height; ++y)
        out.writePixels(bm.bits.data() + static_cast<size_t>(y) * bm.width);
    out.commit();
}

// Starts from white paper and multiplies each pixel by the ink of each plane that fired there.
// Cyan on magenta gives (0, 0, 255), blue; light cyan alone gives (128, 255, 255). The result has
// three bytes per pixel, row by row.
std::vector<uint8_t> renderRgb(const Page &page)
{
    const size_t n = static_cast<size_t>(page.width) * static_cast<size_t>(page.height);
    std::vector<uint8_t> rgb(3 * n, 255);
    const std::vector<Ink> inks = inksFor(page.planes.size());
    for (size_t p = 0; p < page.planes.size(); ++p) {
        const Ink ink = inks[p];
        const std::vector<uint8_t> &fires = page.planes[p].fires;
        // Also bounded by the plane's own length, so a plane shorter than the page leaves the
        // remaining pixels unpainted.
        for (size_t i = 0; i < n && i < fires.size(); ++i) {
            // The count is used as yes or no: a dot fired twice paints no darker than one fired
            // once.
            if (fires[i] == 0)
                continue;
            rgb[3 * i] = static_cast<uint8_t>(rgb[3 * i] * ink.r / 255);
            rgb[3 * i + 1] = static_cast<uint8_t>(rgb[3 * i + 1] * ink.g / 255);
            rgb[3 * i + 2] = static_cast<uint8_t>(rgb[3 * i + 2] * ink.b / 255);
        }
    }
    return rgb;
}

// Writes the picture but does not commit it, so the caller decides when the output is finished.
void writePagePng(fchost::OutputFile &out, const Page &page)
{
    const std::vector<uint8_t> rgb = renderRgb(page);
    fchost::writePngTo(out, static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height),
                       3, rgb.data());
}

// Opens, writes and commits in one go. If rendering or writing throws, the commit is not reached.
void writePagePng(const std::string &path, const Page &page)
{
    const auto out = fchost::OutputFile::open(path);
    writePagePng(*out, page);
    out->commit();
}

std::vector<std::string> picturePaths(const std::string &path, size_t n)
{
    // Several pictures need several names, and a target written in place has none to number.
    // Testing this before the list is built refuses the job as a whole.
    if (n > 1 && fchost::writesInPlace(path))
        throw Error((path == "-" ? std::string("standard output") : path) +
                    ": takes one picture (a device, FIFO or standard output), and the stream "
                    "has " +
                    std::to_string(n) + " pages: give a file name (NAME-1.png, ... are written)");
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i)
        paths.push_back(pagePath(path, i, n));
    return paths;
}

// Puts the page number, counted from 1, before the extension: "scan.v2.png" with i = 0 and n = 3
// becomes "scan.v2-1.png". A single page keeps the path exactly as given, which lets "-" through.
std::string pagePath(const std::string &path, size_t i, size_t n)
{
    if (n == 1)
        return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash. In "a.b/page" the dot belongs to the directory, so
    // the name becomes "a.b/page-1" and not "a-1.b/page".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : "";
    return stem + "-" + std::to_string(i + 1) + ext;
}

} // namespace fcdecode
