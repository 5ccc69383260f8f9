// Image files: PNG through libpng's simplified interface, netpbm by a small
// reader of its own.  Both check the dimensions from the header before any
// pixel memory is obtained.
#include "fchost.h"
#include "colour_separation.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace fchost {
namespace {

// Each rejection in this file goes through here, so a message starts with the file name. Because
// the function never returns, callers can go on after a failed test as if it held, and non-void
// functions may end in a call to it.
[[noreturn]] void fail(const std::string &name, const std::string &what)
{
    throw Error(name + ": " + what);
}

// Takes 64-bit values so that the product of two 32-bit header fields cannot wrap before it is
// compared with the pixel limit. Callers run it before sizing any buffer from these numbers.
void checkSize(const std::string &name, uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0)
        fail(name, "empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (width > kMaxImageWidth || height > kMaxImageHeight || width * height > kMaxImagePixels)
        fail(name, "image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; at most " + std::to_string(kMaxImageWidth) + " x " +
                       std::to_string(kMaxImageHeight) + " and " + std::to_string(kMaxImagePixels) +
                       " pixels)");
}

// ------------------------------------------------------------------ PNG

Image decodePng(const uint8_t *data, size_t size, const std::string &name)
{
    png_image png;
    // libpng requires the control structure to be zeroed, with only the version set, before a read
    // begins.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        fail(name, std::string("bad PNG: ") + png.message);
    // A successful begin leaves libpng state attached to png, and checkSize throws on a bad size,
    // so that state is released here before the error travels on.
    try {
        checkSize(name, png.width, png.height);
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    Image img;
    img.width = png.width;
    img.height = png.height;
    // The format still describes the file at this point. A colour palette counts as colour, so
    // such an image gets three channels.
    img.channels = (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
    // Overwriting the format asks libpng to convert to 8-bit RGB or grey, whatever the file's
    // depth, palette or alpha. It has to come before PNG_IMAGE_SIZE, which works out the buffer
    // size from it.
    png.format = img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    img.pixels.resize(PNG_IMAGE_SIZE(png));
    // The output has no alpha channel, so transparent pixels are blended onto this white, the
    // colour of bare paper.
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, img.pixels.data(), 0, nullptr)) {
        std::string msg = png.message;
        png_image_free(&png);
        fail(name, "bad PNG: " + msg);
    }
    png_image_free(&png);
    // The simplified interface does not hand out an embedded profile, so it is looked up
    // separately in the undecoded file bytes.
    img.iccProfile = colour::pngIccProfile(data, size);
    return img;
}

// --------------------------------------------------------------- netpbm

class PnmReader {
  public:
    // Nothing is copied: the data and the name must both outlive the reader. The data must have
    // passed isPnm, since header() reads the second byte without a check.
    PnmReader(const uint8_t *data, size_t size, const std::string &name)
        : p_(data), end_(data + size), name_(name)
    {
    }

    // Parse the header and check the size; the reader then stands on the
    // first byte of raster data.
    ImageInfo header()
    {
        kind_ = char(p_[1]);
        p_ += 2;
        const uint32_t width = number("width");
        const uint32_t height = number("height");
        const bool bitmap = kind_ == '1' || kind_ == '4';
        // Bitmaps carry no maxval field; trying to read one would swallow the start of their
        // raster.
        maxval_ = bitmap ? 1 : number("maxval");
        if (maxval_ == 0 || maxval_ > 65535)
            fail(name_, "bad maxval " + std::to_string(maxval_));
        checkSize(name_, width, height);
        if (p_ >= end_ || !isSpace(*p_))
            fail(name_, "truncated netpbm header");
        // Exactly one byte is skipped. In a raw file the next byte may be a sample that happens to
        // look like a space or a '#', so further skipping would shift the whole raster.
        ++p_; // the single whitespace before raster data
        return {width, height, (kind_ == '3' || kind_ == '6') ? 3 : 1};
    }

    Image read()
    {
        const ImageInfo info = header();
        Image img;
        img.width = info.width;
        img.height = info.height;
        img.channels = info.channels;
        // Raw formats have a size known from the header, so a short file is refused before the
        // pixels are allocated, and the raw readers can then index without end checks. Plain text
        // has no fixed length; its readers test for the end at each sample.
        if (kind_ >= '4')
            checkRawSize(kind_, img.width, img.height, img.channels, maxval_);
        img.pixels.resize(size_t{img.width} * img.height * img.channels);
        switch (kind_) {
        case '1': readPlainBits(img); break;
        case '4': readRawBits(img); break;
        case '2':
        case '3': readPlainSamples(img, maxval_); break;
        default: readRawSamples(img, maxval_); break;
        }
        return img;
    }

  private:
    static bool isSpace(uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // A comment runs up to its line end, which the next pass then takes as ordinary space. Stops
    // at the first other byte or at the end of the data, so callers must test for the end
    // themselves.
    void skipSpaceAndComments()
    {
        while (p_ < end_) {
            if (*p_ == '#') {
                while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
                    ++p_;
            } else if (isSpace(*p_)) {
                ++p_;
            } else {
                break;
            }
        }
    }

    // Reads one decimal number after any space and comments, and leaves p_ on the byte following
    // the last digit; header() depends on that to find the single separator before the raster.
    uint32_t number(const char *what)
    {
        skipSpaceAndComments();
        if (p_ >= end_)
            fail(name_, std::string("truncated netpbm file (no ") + what + ")");
        if (*p_ < '0' || *p_ > '9')
            fail(name_, std::string("bad netpbm ") + what);
        uint64_t v = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            v = v * 10 + (*p_++ - '0');
            // Tested after every digit, so v stays far below the 64-bit range however long the
            // digit string is: 4294967295 passes, 4294967296 is refused at its last digit.
            if (v > 0xffffffffu)
                fail(name_, std::string("netpbm ") + what + " out of range");
        }
        return uint32_t(v);
    }

    void checkRawSize(char kind, uint32_t width, uint32_t height, int channels, uint32_t maxval)
    {
        // P4 rows are padded to whole bytes, so a width of 10 takes 2 bytes. A P6 row of the same
        // width takes 30 bytes, or 60 once maxval exceeds 255 and samples are two bytes wide.
        const uint64_t rowBytes = kind == '4' ? (uint64_t{width} + 7) / 8
                                              : uint64_t{width} * channels * (maxval > 255 ? 2 : 1);
        if (uint64_t(end_ - p_) < rowBytes * height)
            fail(name_, "truncated netpbm data (" + std::to_string(end_ - p_) + " of " +
                            std::to_string(rowBytes * height) + " bytes)");
    }

    static uint8_t scale(uint32_t v, uint32_t maxval)
    {
        // Adding half of maxval rounds to the nearest value: with maxval 15, sample 7 gives (1785
        // + 7) / 15 = 119. Zero stays 0 and maxval becomes 255. Needs a nonzero maxval, which
        // header() ensures, and v no larger than maxval, or the result would not fit a byte.
        return uint8_t((uint64_t{v} * 255 + maxval / 2) / maxval);
    }

    void readPlainBits(Image &img)
    {
        // Plain bitmap digits may stand without space between them, so "0110" is four pixels.
        // number() would read it as one value, hence the loop by single characters.
        for (auto &px : img.pixels) {
            skipSpaceAndComments();
            if (p_ >= end_)
                fail(name_, "truncated netpbm data");
            if (*p_ != '0' && *p_ != '1')
                fail(name_, "bad PBM sample");
            px = *p_++ == '1' ? 0 : 255;
        }
    }

    // Eight pixels (0 ink, 255 paper) for each byte of a P4 row.
    using BitPixels = std::array<std::array<uint8_t, 8>, 256>;
    static const BitPixels &bitPixels()
    {
        // Built on first use and shared by later readers. The top bit is the leftmost pixel: byte
        // 0xA0 gives 0, 255, 0, 255 and then four times 255.
        static const BitPixels table = [] {
            BitPixels t{};
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned i = 0; i < 8; ++i)
                    t[b][i] = (b >> (7 - i)) & 1 ? 0 : 255;
            return t;
        }();
        return table;
    }

    void readRawBits(Image &img)
    {
        const BitPixels &t = bitPixels();
        const size_t rowBytes = (size_t{img.width} + 7) / 8;
        // Only whole bytes may be copied eight pixels at a time. At width 10 one byte gives 8
        // pixels and the second gives 2; its six padding bits are ignored, and copying them would
        // run past the row.
        const size_t whole = img.width / 8;
        for (uint32_t y = 0; y < img.height; ++y, p_ += rowBytes) {
            uint8_t *out = img.row(y);
            for (size_t b = 0; b < whole; ++b)
                std::memcpy(out + 8 * b, t[p_[b]].data(), 8);
            if (img.width % 8)
                std::memcpy(out + 8 * whole, t[p_[whole]].data(), img.width % 8);
        }
    }

    void readPlainSamples(Image &img, uint32_t maxval)
    {
        for (auto &px : img.pixels) {
            const uint32_t v = number("sample");
            if (v > maxval)
                fail(name_, "sample " + std::to_string(v) + " exceeds maxval");
            px = scale(v, maxval);
        }
    }

    void readRawSamples(Image &img, uint32_t maxval)
    {
        const size_t count = img.pixels.size();
        if (maxval == 255) { // the samples are the pixels
            std::memcpy(img.pixels.data(), p_, count);
            p_ += count;
            return;
        }
        if (maxval < 255) {
            // One look-up a sample; values past maxval are marked and refused.
            std::array<uint16_t, 256> table{};
            // A scaled sample is at most 255, so bit 8 is free to mark a value beyond maxval.
            for (uint32_t v = 0; v < 256; ++v)
                table[v] = v > maxval ? 0x100 : scale(v, maxval);
            unsigned bad = 0;
            for (size_t i = 0; i < count; ++i) {
                const uint16_t px = table[p_[i]];
                // The marks are gathered without a branch per sample. Only if one turned up does
                // the second loop search the input again, to name the first bad value; the pixels
                // stored so far are dropped with the exception.
                bad |= px;
                img.pixels[i] = uint8_t(px);
            }
            if (bad & 0x100)
                for (size_t i = 0; i < count; ++i)
                    if (p_[i] > maxval)
                        fail(name_, "sample " + std::to_string(p_[i]) + " exceeds maxval");
            p_ += count;
            return;
        }
        // Two bytes a sample, big-endian; scaled by a table of maxval + 1.
        std::vector<uint8_t> table(size_t{maxval} + 1);
        for (uint32_t v = 0; v <= maxval; ++v)
            table[v] = scale(v, maxval);
        for (auto &px : img.pixels) {
            // Bytes 0x01 0x2C make 300, which with maxval 1000 becomes 77. The range test must
            // precede the look-up, as the table ends at maxval.
            const uint32_t v = uint32_t(p_[0]) << 8 | p_[1];
            p_ += 2;
            if (v > maxval)
                fail(name_, "sample " + std::to_string(v) + " exceeds maxval");
            px = table[v];
        }
    }

    const uint8_t *p_;
    const uint8_t *end_;
    char kind_ = 0;
    uint32_t maxval_ = 0;
    const std::string &name_;
};

bool isPng(const uint8_t *data, size_t size)
{
    // The length is tested first because png_sig_cmp is told to compare eight bytes.
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool isPnm(const uint8_t *data, size_t size)
{
    // Accepts P1 to P6 only. It also guarantees the two bytes that PnmReader::header() steps over.
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}

} // namespace

namespace {

// A whole file in memory, its buffer left uninitialised until read into.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

FileBytes readWholeFile(const std::string &path)
{
    // Non-blocking open: a FIFO named by mistake is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown by fail() and by a
    // failed allocation.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the type and size belong to the very
    // file that is read below.
    if (::fstat(fd, &st) != 0)
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        fail(path, "not a regular file");
    if (uint64_t(st.st_size) > kMaxFileBytes)
        fail(path, "file too large");
    // Read straight into the buffer, one system call for most files; a
    // file that grows meanwhile is read to its end, within the limit.
    FileBytes file;
    // The spare byte lets the end be seen without growing the buffer: for 1000 bytes the capacity
    // is 1001, the first read can take all 1000, and the next still has room to return 0.
    size_t capacity = size_t(st.st_size) + 1;
    file.data.reset(new uint8_t[capacity]);
    for (;;) {
        // Reached only when the file has outgrown the size fstat gave. A read of length zero would
        // return 0 and be mistaken for the end, so there must be free room before each call.
        if (file.size == capacity) {
            if (capacity > kMaxFileBytes)
                fail(path, "file too large");
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[2 * capacity]);
            std::memcpy(bigger.get(), file.data.get(), file.size);
            file.data = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t n = ::read(fd, file.data.get() + file.size, capacity - file.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(path, std::string("read error: ") + std::strerror(errno));
        if (n == 0)
            break;
        // A read may return fewer bytes than asked for; the loop carries on from there until a
        // read returns 0.
        file.size += size_t(n);
    }
    return file;
}

} // namespace

std::vector<uint8_t> readFileBytes(const std::string &path)
{
    const FileBytes file = readWholeFile(path);
    return std::vector<uint8_t>(file.data.get(), file.data.get() + file.size);
}

// The format is chosen from the leading bytes, not from the name, which serves only for messages.
Image readImageData(const uint8_t *data, size_t size, const std::string &name)
{
    if (size == 0)
        fail(name, "empty file");
    if (isPng(data, size))
        return decodePng(data, size, name);
    if (isPnm(data, size))
        return PnmReader(data, size, name).read();
    fail(name, "unsupported file format (expected PNG, PBM, PGM or PPM)");
}

ImageInfo probeImage(const std::string &path)
{
    const FileBytes file = readWholeFile(path);
    const uint8_t *bytes = file.data.get();
    // header() stops before the raster, so a probe accepts a netpbm file whose pixel data is cut
    // short, while readImage() refuses it.
    if (isPnm(bytes, file.size))
        return PnmReader(bytes, file.size, path).header();
    if (!isPng(bytes, file.size))
        readImageData(bytes, file.size, path); // throws the reason
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes, file.size))
        fail(path, std::string("bad PNG: ") + png.message);
    // The fields are copied out and the libpng state is freed before checkSize, so a throw there
    // needs no clean-up, unlike in decodePng.
    const ImageInfo info{png.width, png.height, (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1};
    png_image_free(&png);
    checkSize(path, info.width, info.height);
    return info;
}

Image readImage(const std::string &path)
{
    const FileBytes file = readWholeFile(path);
    return readImageData(file.data.get(), file.size, path);
}

void writePng(const std::string &path, const Image &img)
{
    // libpng's own file writer removes the path when it fails, whatever it
    // is; write through a stream of ours instead.  A regular file (or a new
    // one) is written beside the path and renamed over it, so a failed or
    // cut write leaves the old file; a device or FIFO is written directly.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = img.width;
    png.height = img.height;
    png.format = img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    struct stat st {};
    // A path that does not exist makes stat fail and so counts as not direct, which sends new
    // files through the temporary as well.
    const bool direct = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    std::string target = path;
    FILE *out = nullptr;
    if (direct) {
        out = std::fopen(path.c_str(), "wb");
    } else {
        target = path + ".XXXXXX";
        // mkstemp overwrites the X's in target with the name it picked, which the rename and
        // unlink below rely on. The temporary lies in the same directory as the path, since a
        // rename cannot cross file systems.
        const int fd = ::mkstemp(target.data());
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            out = ::fdopen(fd, "wb");
            if (!out)
                ::close(fd);
        }
    }
    if (!out)
        fail(path, std::string("cannot create: ") + std::strerror(errno));
    const bool written = png_image_write_to_stdio(&png, out, 0, img.pixels.data(), 0, nullptr) != 0;
    const std::string why = written ? "" : png.message;
    // Buffered data may fail to reach the file only now, so a successful PNG write alone does not
    // prove the file is complete.
    const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    // Kept because fclose may change errno; the message below uses this copy when the flush failed
    // and the later errno when only the close did.
    const int savedErrno = errno;
    const bool closed = std::fclose(out) == 0;
    std::string problem;
    if (!written)
        problem = "cannot write PNG: " + why;
    else if (!flushed || !closed)
        problem = std::string("write error: ") + std::strerror(flushed ? errno : savedErrno);
    else if (!direct && ::rename(target.c_str(), path.c_str()) != 0)
        problem = std::string("cannot replace: ") + std::strerror(errno);
    // The rename is the last link of the chain above, tried only after writing, flushing and
    // closing all succeeded. On any failure the temporary is removed, but a device or FIFO is left
    // alone.
    if (!problem.empty()) {
        if (!direct)
            ::unlink(target.c_str());
        fail(path, problem);
    }
}

} // namespace fchost
