// Image files: PNG through libpng's simplified interface, netpbm by a small
// reader of its own.  Both check the dimensions from the header before any
// pixel memory is obtained.
#include "fchost_image.h"
#include "fcoutput.h"
#include "png_icc.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace fchost {
namespace {

[[noreturn]] void fail(const std::string &name, const std::string &what)
{
    throw Error(name + ": " + what);
}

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
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        fail(name, std::string("bad PNG: ") + png.message);
    try {
        checkSize(name, png.width, png.height);
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    Image img;
    img.width = png.width;
    img.height = png.height;
    img.channels = (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
    png.format = img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    img.pixels.resize(PNG_IMAGE_SIZE(png));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, img.pixels.data(), 0, nullptr)) {
        std::string msg = png.message;
        png_image_free(&png);
        fail(name, "bad PNG: " + msg);
    }
    png_image_free(&png);
    img.iccProfile = image::pngIccProfile(data, size);
    return img;
}

// --------------------------------------------------------------- netpbm

[[noreturn]] void truncatedRaster(const std::string &name, uint64_t have, uint64_t need)
{
    fail(name, "truncated netpbm data (" + std::to_string(have) + " of " + std::to_string(need) +
                   " bytes)");
}

uint8_t scale(uint32_t v, uint32_t maxval)
{
    return uint8_t((uint64_t{v} * 255 + maxval / 2) / maxval);
}

Image imageOf(const ImageInfo &info)
{
    Image img;
    img.width = info.width;
    img.height = info.height;
    img.channels = info.channels;
    return img;
}

void allocatePixels(Image &img)
{
    img.pixels.resize(size_t{img.width} * img.height * size_t(img.channels));
}

// Raw netpbm raster (P4, P5, P6) into 8-bit pixels, a block of whole rows at
// a time, so that a file is converted as it is read.  Samples of any maxval
// but 255 go through one table look-up each, one or two bytes (big-endian)
// a sample; values past maxval are marked in the table and refused, naming
// the first.
class RawRaster {
  public:
    RawRaster(char kind, uint32_t maxval, Image &img, const std::string &name)
        : img_(img), name_(name), bits_(kind == '4'), maxval_(maxval),
          sampleBytes_(maxval > 255 ? 2 : 1),
          rowBytes_(bits_ ? (size_t{img.width} + 7) / 8
                          : size_t{img.width} * size_t(img.channels) * sampleBytes_)
    {
        if (!bits_ && maxval != 255)
            buildTable();
    }

    size_t rowBytes() const { return rowBytes_; }
    uint64_t bytes() const { return uint64_t{rowBytes_} * img_.height; }
    // The samples are the pixels: the raster can be read straight into them.
    bool verbatim() const { return !bits_ && maxval_ == 255; }

    void convert(const uint8_t *raster, uint32_t firstRow, uint32_t rows) const
    {
        uint8_t *out = img_.row(firstRow);
        const size_t samples = size_t{rows} * img_.width * size_t(img_.channels);
        if (bits_)
            convertBits(raster, out, rows);
        else if (verbatim())
            std::memcpy(out, raster, samples);
        else if (sampleBytes_ == 1)
            convertSamples<1>(raster, out, samples);
        else
            convertSamples<2>(raster, out, samples);
    }

  private:
    // Eight pixels (0 ink, 255 paper) for each byte of a P4 row.
    using BitPixels = std::array<std::array<uint8_t, 8>, 256>;
    static const BitPixels &bitPixels()
    {
        static const BitPixels table = [] {
            BitPixels t{};
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned i = 0; i < 8; ++i)
                    t[b][i] = (b >> (7 - i)) & 1 ? 0 : 255;
            return t;
        }();
        return table;
    }

    void convertBits(const uint8_t *in, uint8_t *out, uint32_t rows) const
    {
        const BitPixels &t = bitPixels();
        const size_t whole = img_.width / 8;
        for (uint32_t y = 0; y < rows; ++y, in += rowBytes_, out += img_.width) {
            for (size_t b = 0; b < whole; ++b)
                std::memcpy(out + 8 * b, t[in[b]].data(), 8);
            if (img_.width % 8)
                std::memcpy(out + 8 * whole, t[in[whole]].data(), img_.width % 8);
        }
    }

    static constexpr uint16_t kPastMaxval = 0x100;

    // Every value a sample can hold: scaled below maxval, marked above it.
    void buildTable()
    {
        const uint32_t values = 1u << (8 * sampleBytes_);
        table_.reset(new uint16_t[values]);
        for (uint32_t v = 0; v < values; ++v)
            table_[v] = v > maxval_ ? kPastMaxval : scale(v, maxval_);
    }

    template <int Bytes> static uint32_t sample(const uint8_t *in, size_t i)
    {
        if constexpr (Bytes == 1)
            return in[i];
        else
            return uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
    }

    template <int Bytes> void convertSamples(const uint8_t *in, uint8_t *out, size_t count) const
    {
        const uint16_t *table = table_.get();
        unsigned marks = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint16_t px = table[sample<Bytes>(in, i)];
            marks |= px;
            out[i] = uint8_t(px);
        }
        if (!(marks & kPastMaxval))
            return;
        for (size_t i = 0; i < count; ++i)
            if (sample<Bytes>(in, i) > maxval_)
                fail(name_, "sample " + std::to_string(sample<Bytes>(in, i)) + " exceeds maxval");
    }

    Image &img_;
    const std::string &name_;
    bool bits_;
    uint32_t maxval_;
    int sampleBytes_;
    size_t rowBytes_;
    std::unique_ptr<uint16_t[]> table_;
};

class PnmReader {
  public:
    PnmReader(const uint8_t *data, size_t size, const std::string &name)
        : begin_(data), p_(data), end_(data + size), name_(name)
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
        maxval_ = bitmap ? 1 : number("maxval");
        if (maxval_ == 0 || maxval_ > 65535)
            fail(name_, "bad maxval " + std::to_string(maxval_));
        checkSize(name_, width, height);
        if (p_ >= end_ || !isSpace(*p_))
            fail(name_, "truncated netpbm header");
        ++p_; // the single whitespace before raster data
        return {width, height, (kind_ == '3' || kind_ == '6') ? 3 : 1};
    }

    char kind() const { return kind_; }
    uint32_t maxval() const { return maxval_; }
    bool raw() const { return kind_ >= '4'; }
    size_t headerBytes() const { return size_t(p_ - begin_); }

    Image read()
    {
        Image img = imageOf(header());
        if (raw()) {
            const RawRaster raster(kind_, maxval_, img, name_);
            if (uint64_t(end_ - p_) < raster.bytes())
                truncatedRaster(name_, uint64_t(end_ - p_), raster.bytes());
            allocatePixels(img);
            raster.convert(p_, 0, img.height);
            p_ += raster.bytes();
            return img;
        }
        allocatePixels(img);
        if (kind_ == '1')
            readPlainBits(img);
        else
            readPlainSamples(img, maxval_);
        return img;
    }

  private:
    static bool isSpace(uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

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
            if (v > 0xffffffffu)
                fail(name_, std::string("netpbm ") + what + " out of range");
        }
        return uint32_t(v);
    }

    void readPlainBits(Image &img)
    {
        for (auto &px : img.pixels) {
            skipSpaceAndComments();
            if (p_ >= end_)
                fail(name_, "truncated netpbm data");
            if (*p_ != '0' && *p_ != '1')
                fail(name_, "bad PBM sample");
            px = *p_++ == '1' ? 0 : 255;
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

    const uint8_t *begin_;
    const uint8_t *p_;
    const uint8_t *end_;
    char kind_ = 0;
    uint32_t maxval_ = 0;
    const std::string &name_;
};

bool isPng(const uint8_t *data, size_t size)
{
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool isPnm(const uint8_t *data, size_t size)
{
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}

// ---------------------------------------------------------------- files

// A whole file in memory, its buffer left uninitialised until read into.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// An open regular file, read by position.
class RegularFile {
  public:
    explicit RegularFile(const std::string &path) : path_(path)
    {
        // Non-blocking open: a FIFO named by mistake is refused, not waited on.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            fail(path, std::string("cannot open: ") + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            failAndClose(std::string("cannot open: ") + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            failAndClose("not a regular file");
        if (uint64_t(st.st_size) > kMaxFileBytes)
            failAndClose("file too large");
        size_ = uint64_t(st.st_size);
    }
    ~RegularFile() { ::close(fd_); }
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // Its size when opened.
    uint64_t size() const { return size_; }

    // Up to count bytes from offset, fewer only where the file ends.
    size_t readAt(uint8_t *to, size_t count, uint64_t offset) const
    {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, to + done, count - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(path_, std::string("read error: ") + std::strerror(errno));
            if (n == 0)
                break;
            done += size_t(n);
        }
        return done;
    }

    // Read straight into the buffer, one system call for most files; a
    // file that grows meanwhile is read to its end, within the limit.
    FileBytes readAll() const
    {
        FileBytes file;
        size_t capacity = size_t(size_) + 1;
        file.data.reset(new uint8_t[capacity]);
        for (;;) {
            file.size += readAt(file.data.get() + file.size, capacity - file.size, file.size);
            if (file.size < capacity)
                return file;
            if (capacity > kMaxFileBytes)
                fail(path_, "file too large");
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[2 * capacity]);
            std::memcpy(bigger.get(), file.data.get(), file.size);
            file.data = std::move(bigger);
            capacity *= 2;
        }
    }

  private:
    [[noreturn]] void failAndClose(const std::string &what)
    {
        ::close(fd_);
        fail(path_, what);
    }

    const std::string &path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A file's first block and, when it is netpbm, the header parsed from it.
// A header that runs on past the block (a long comment) is left to a read of
// the whole file; any other fault in it is thrown at once.
class PnmHead {
  public:
    PnmHead(const RegularFile &file, const std::string &path)
        : size_(file.readAt(bytes_.data(), bytes_.size(), 0)), reader_(bytes_.data(), size_, path)
    {
        if (!isPnm(bytes_.data(), size_))
            return;
        try {
            info_ = reader_.header();
        } catch (const Error &) {
            if (size_ < bytes_.size()) // the block held the whole file
                throw;
        }
    }
    PnmHead(const PnmHead &) = delete;
    PnmHead &operator=(const PnmHead &) = delete;

    const std::optional<ImageInfo> &info() const { return info_; }
    const PnmReader &reader() const { return reader_; }

  private:
    std::array<uint8_t, 4096> bytes_;
    size_t size_;
    PnmReader reader_;
    std::optional<ImageInfo> info_;
};

// Largest block of raw raster read at a time for conversion: the block
// stays in cache while it is converted.
constexpr size_t kRasterBlockBytes = 256 * 1024;

// A raw netpbm file's raster read from the file: samples that are the
// pixels straight into them, others a block of rows at a time through the
// conversion.  The size is checked against the file before pixel memory is
// obtained.
Image readRawPnm(const RegularFile &file, const PnmHead &head, const std::string &path)
{
    Image img = imageOf(*head.info());
    const RawRaster raster(head.reader().kind(), head.reader().maxval(), img, path);
    const uint64_t start = head.reader().headerBytes();
    const uint64_t have = file.size() > start ? file.size() - start : 0;
    if (have < raster.bytes())
        truncatedRaster(path, have, raster.bytes());
    allocatePixels(img);
    if (raster.verbatim()) {
        const size_t got = file.readAt(img.pixels.data(), size_t(raster.bytes()), start);
        if (got < raster.bytes())
            truncatedRaster(path, got, raster.bytes());
        return img;
    }
    const uint32_t blockRows =
        uint32_t(std::clamp<size_t>(kRasterBlockBytes / raster.rowBytes(), 1, img.height));
    const std::unique_ptr<uint8_t[]> block(new uint8_t[blockRows * raster.rowBytes()]);
    for (uint32_t y = 0; y < img.height; y += blockRows) {
        const uint32_t rows = std::min(blockRows, img.height - y);
        const size_t want = rows * raster.rowBytes();
        const uint64_t at = uint64_t{y} * raster.rowBytes();
        const size_t got = file.readAt(block.get(), want, start + at);
        if (got < want)
            truncatedRaster(path, at + got, raster.bytes());
        raster.convert(block.get(), y, rows);
    }
    return img;
}

// Bytes of a PNG's start read to find its size: the header and the chunks
// before the image data, in all but files with large text or profiles.
constexpr size_t kPngHeadBytes = 64 * 1024;

// The size of a PNG from the start of the file, or nothing when the file is
// no PNG or its first chunks run past that start (the whole file then says).
std::optional<ImageInfo> pngHeadInfo(const RegularFile &file, const std::string &path)
{
    std::vector<uint8_t> head(kPngHeadBytes);
    head.resize(file.readAt(head.data(), head.size(), 0));
    if (!isPng(head.data(), head.size()))
        return std::nullopt;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, head.data(), head.size()))
        return std::nullopt;
    const ImageInfo info{png.width, png.height, (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1};
    png_image_free(&png);
    checkSize(path, info.width, info.height);
    return info;
}

} // namespace

std::vector<uint8_t> readFileBytes(const std::string &path)
{
    const FileBytes file = RegularFile(path).readAll();
    return std::vector<uint8_t>(file.data.get(), file.data.get() + file.size);
}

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
    const RegularFile file(path);
    {
        const PnmHead head(file, path);
        if (head.info())
            return *head.info();
    }
    if (const std::optional<ImageInfo> info = pngHeadInfo(file, path))
        return *info;
    const FileBytes whole = file.readAll();
    const uint8_t *bytes = whole.data.get();
    if (isPnm(bytes, whole.size))
        return PnmReader(bytes, whole.size, path).header();
    if (!isPng(bytes, whole.size))
        readImageData(bytes, whole.size, path); // throws the reason
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes, whole.size))
        fail(path, std::string("bad PNG: ") + png.message);
    const ImageInfo info{png.width, png.height, (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1};
    png_image_free(&png);
    checkSize(path, info.width, info.height);
    return info;
}

Image readImage(const std::string &path)
{
    const RegularFile file(path);
    {
        const PnmHead head(file, path);
        if (head.info() && head.reader().raw())
            return readRawPnm(file, head, path);
    }
    const FileBytes whole = file.readAll();
    return readImageData(whole.data.get(), whole.size, path);
}

// ------------------------------------------------------------ row by row

struct ImageRows::Impl {
    virtual ~Impl() = default;
    // Row y of the image, valid until the next call.
    virtual const uint8_t *row(uint32_t y) = 0;
    virtual bool streamed() const { return true; }

    ImageInfo info;
    std::vector<uint8_t> icc;
    uint32_t next = 0;
};

namespace {

// Any file readImage takes, read whole.
struct WholeRows final : ImageRows::Impl {
    explicit WholeRows(const std::string &path) : img(readImage(path))
    {
        info = {img.width, img.height, img.channels};
        icc = img.iccProfile;
    }
    const uint8_t *row(uint32_t y) override { return img.row(y); }
    bool streamed() const override { return false; }

    Image img;
};

// A raw netpbm raster, a block of rows at a time, through readImage's
// conversion; its length is checked against the file at once, as readImage
// does.
struct RawPnmRows final : ImageRows::Impl {
    RawPnmRows(std::unique_ptr<RegularFile> f, const PnmHead &head, const std::string &name)
        : path(name), file(std::move(f)), start(head.reader().headerBytes()),
          band(imageOf(*head.info())),
          raster(head.reader().kind(), head.reader().maxval(), band, name)
    {
        info = *head.info();
        total = uint64_t{raster.rowBytes()} * info.height;
        const uint64_t have = file->size() > start ? file->size() - start : 0;
        if (have < total)
            truncatedRaster(path, have, total);
        blockRows =
            uint32_t(std::clamp<size_t>(kRasterBlockBytes / raster.rowBytes(), 1, info.height));
        band.height = blockRows;
        allocatePixels(band);
        if (!raster.verbatim())
            block.reset(new uint8_t[blockRows * raster.rowBytes()]);
    }

    const uint8_t *row(uint32_t y) override
    {
        if (y >= first + filled)
            readBlock(y);
        return band.row(y - first);
    }

    void readBlock(uint32_t y)
    {
        const uint32_t rows = std::min(blockRows, info.height - y);
        const size_t want = rows * raster.rowBytes();
        const uint64_t at = uint64_t{y} * raster.rowBytes();
        uint8_t *target = raster.verbatim() ? band.pixels.data() : block.get();
        const size_t got = file->readAt(target, want, start + at);
        if (got < want)
            truncatedRaster(path, at + got, total);
        if (!raster.verbatim())
            raster.convert(block.get(), 0, rows);
        first = y;
        filled = rows;
    }

    const std::string &path;
    std::unique_ptr<RegularFile> file;
    uint64_t start;
    Image band; // the rows of the block last read
    RawRaster raster;
    std::unique_ptr<uint8_t[]> block;
    uint64_t total = 0;
    uint32_t blockRows = 1;
    uint32_t first = 0, filled = 0;
};

// sRGB's gamma as a PNG gAMA chunk holds it (1 / 2.2, times 100000).
constexpr png_fixed_point kSrgbFileGamma = 45455;

// A PNG whose rows libpng hands over as stored: 8-bit gray or RGB, not
// interlaced, no transparency and no gamma to correct, so the simplified
// interface readImage uses gives the same bytes.  libpng reports errors by
// a long jump into the two functions below, which hold plain data only.
struct PngRows final : ImageRows::Impl {
    PngRows(std::unique_ptr<RegularFile> f, const std::string &name)
        : path(name), file(std::move(f))
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png)
            pinfo = png_create_info_struct(png);
    }
    ~PngRows() override { png_destroy_read_struct(&png, pinfo ? &pinfo : nullptr, nullptr); }
    PngRows(const PngRows &) = delete;
    PngRows &operator=(const PngRows &) = delete;

    static void onError(png_structp p, png_const_charp what)
    {
        auto *r = static_cast<PngRows *>(png_get_error_ptr(p));
        std::snprintf(r->message, sizeof r->message, "%s", what);
        png_longjmp(p, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    static void onRead(png_structp p, png_bytep out, png_size_t count)
    {
        auto *r = static_cast<PngRows *>(png_get_io_ptr(p));
        size_t got = 0;
        bool failed = false;
        try {
            got = r->file->readAt(out, count, r->at);
        } catch (const Error &e) {
            std::snprintf(r->readError, sizeof r->readError, "%s", e.what());
            failed = true;
        }
        if (failed)
            png_error(p, "read error");
        r->at += got;
        if (got < count)
            png_error(p, "read beyond end of data"); // the simplified reader's words
    }

    // Read the header; false when libpng failed.
    static bool readHeader(PngRows &r)
    {
        if (setjmp(png_jmpbuf(r.png)))
            return false;
        png_set_read_fn(r.png, &r, onRead);
        png_read_info(r.png, r.pinfo);
        return true;
    }

    static bool readRow(PngRows &r)
    {
        if (setjmp(png_jmpbuf(r.png)))
            return false;
        png_read_row(r.png, r.buffer.data(), nullptr);
        return true;
    }

    // Whether the file's rows are its pixels; the header read and checked.
    bool open()
    {
        if (!png || !pinfo || !readHeader(*this))
            return false;
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour = 0, interlace = 0;
        png_get_IHDR(png, pinfo, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
        png_fixed_point fileGamma = 0;
        const bool gammaChunk = png_get_gAMA_fixed(png, pinfo, &fileGamma) != 0;
        if (depth != 8 || (colour != PNG_COLOR_TYPE_GRAY && colour != PNG_COLOR_TYPE_RGB) ||
            interlace != PNG_INTERLACE_NONE || png_get_valid(png, pinfo, PNG_INFO_tRNS) ||
            (gammaChunk && fileGamma != kSrgbFileGamma))
            return false;
        checkSize(path, width, height);
        info = {width, height, colour == PNG_COLOR_TYPE_RGB ? 3 : 1};
        icc = image::iccChunkOf(png, pinfo);
        buffer.resize(size_t{width} * size_t(info.channels));
        return true;
    }

    const uint8_t *row(uint32_t) override
    {
        if (!readRow(*this))
            fail(path, std::string("bad PNG: ") + (readError[0] ? readError : message));
        return buffer.data();
    }

    const std::string &path;
    std::unique_ptr<RegularFile> file;
    uint64_t at = 0;
    png_structp png = nullptr;
    png_infop pinfo = nullptr;
    std::vector<uint8_t> buffer;
    char message[256] = "";
    char readError[512] = "";
};

} // namespace

ImageRows::ImageRows(const std::string &path) : path_(path)
{
    auto file = std::make_unique<RegularFile>(path_);
    std::array<uint8_t, 8> signature{};
    const size_t got = file->readAt(signature.data(), signature.size(), 0);
    if (isPng(signature.data(), got)) {
        auto png = std::make_unique<PngRows>(std::move(file), path_);
        if (png->open())
            impl_ = std::move(png);
    } else {
        const PnmHead head(*file, path_);
        if (head.info() && head.reader().raw())
            impl_ = std::make_unique<RawPnmRows>(std::move(file), head, path_);
    }
    if (!impl_)
        impl_ = std::make_unique<WholeRows>(path_);
}

ImageRows::~ImageRows() = default;

const ImageInfo &ImageRows::info() const
{
    return impl_->info;
}

const std::vector<uint8_t> &ImageRows::iccProfile() const
{
    return impl_->icc;
}

bool ImageRows::streamed() const
{
    return impl_->streamed();
}

const uint8_t *ImageRows::next()
{
    if (impl_->next >= impl_->info.height)
        fail(path_, "no more rows");
    const uint8_t *row = impl_->row(impl_->next);
    ++impl_->next;
    return row;
}

void writePng(const std::string &path, const Image &img)
{
    writePngFile(path, img.width, img.height, img.channels, img.pixels.data());
}

} // namespace fchost
