// The image readers on arbitrary bytes: PNG and netpbm images through
// fchost's reader (the tools' input and the printer application's PNG
// intake), JPEG through fchost's JPEG reader (the application's JPEG intake,
// given whatever a client sends as image/jpeg), and PBM planes through both
// plane readers.  A bad file
// must end in the reader's error, never a crash, an overread or an
// allocation the header alone asked for.
#include "fcdecode.h"
#include "fchost.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The bytes as a file the path-based readers can open, without touching disk.
class MemoryFile {
  public:
    MemoryFile(const uint8_t *data, size_t size) : fd_(memfd_create("fuzz-input", 0))
    {
        if (fd_ < 0 || write(fd_, data, size) != static_cast<ssize_t>(size))
            std::abort();
    }
    ~MemoryFile() { close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_;
};

void checkWhole(const fchost::Image &img)
{
    if (img.width == 0 || img.height == 0 || (img.channels != 1 && img.channels != 3) ||
        img.pixels.size() != size_t{img.width} * img.height * img.channels)
        std::abort();
}

void readImage(const uint8_t *data, size_t size)
{
    try {
        checkWhole(fchost::readImageData(data, size, "input"));
    } catch (const fchost::Error &) {
    }
}

void readJpeg(const uint8_t *data, size_t size)
{
    try {
        checkWhole(fchost::readJpegData(data, size, "input"));
        if (!fchost::isJpeg(data, size))
            std::abort(); // read as a JPEG what does not start as one
    } catch (const fchost::Error &) {
    }
}

void readPlanes(const uint8_t *data, size_t size)
{
    const MemoryFile file(data, size);
    try {
        const fchost::PlaneSet set = fchost::readPlanePbm(file.path());
        if (set.bits.size() != size_t{set.rows} * set.bytesPerRow * set.planes)
            std::abort();
    } catch (const fchost::Error &) {
    }
    try {
        const fcdecode::Bitmap bitmap = fcdecode::readPbm(file.path());
        if (bitmap.bits.size() != size_t(bitmap.width) * size_t(bitmap.height))
            std::abort();
    } catch (const fcdecode::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readImage(data, size);
    readJpeg(data, size);
    if (size >= 2 && data[0] == 'P' && (data[1] == '1' || data[1] == '4'))
        readPlanes(data, size);
    return 0;
}
