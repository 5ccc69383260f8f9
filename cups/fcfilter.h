/*
 * fcfilter.h - what every CUPS filter of the driver does first and the
 * plumbing they share: the command line, the job's options, the input,
 * cancellation and output.
 *
 * The filters' own code throws fchost::Error for what cannot be done; a
 * filter's main turns it into an ERROR: line for the scheduler and a
 * non-zero exit status, and nothing deeper writes ERROR: lines for it.
 */
#ifndef FCFILTER_H
#define FCFILTER_H

#include <cups/cups.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace fccups {

/* A filter's command line, "job user title copies options [file]", with its
 * options parsed. */
class FilterCommand {
  public:
    FilterCommand() = default;
    ~FilterCommand();
    FilterCommand(const FilterCommand &) = delete;
    FilterCommand &operator=(const FilterCommand &) = delete;

    /* Check the command line (a usage line on standard error when it is
     * wrong), install the signal handlers and parse the options.  False:
     * the filter exits 1. */
    bool start(int argc, char *argv[]);

    int numOptions() const { return numOptions_; }
    cups_option_t *options() const { return options_; }
    /* The file to print; nullptr for standard input. */
    const char *file() const { return file_; }

    /* The input, opened for reading and closed with the command: the file,
     * or standard input (0).  Throws fchost::Error "Unable to open the
     * WHAT: reason". */
    int openInput(const char *what);

  private:
    int input_ = -1;
    int numOptions_ = 0;
    cups_option_t *options_ = nullptr;
    const char *file_ = nullptr;
};

/* The filter's edge: body's exit status, or 1 after an ERROR: line for the
 * fchost::Error (or the lack of memory) that ended it. */
int runFilter(const std::function<int()> &body);

/* SIGTERM sets the cancel flag and wakes a read blocked in readRaster;
 * SIGPIPE is ignored so a vanished reader is a write error. */
void installSignalHandlers();
bool cancelled();

/* Raster input for cupsRasterOpenIO: gives up (-1) once cancelled, even
 * while waiting for data.  Reads ahead in large blocks, so a page costs a
 * few system calls rather than two a line. */
struct RasterInput {
    int fd = 0;
    bool eof = false;   /* a read returned end of file */
    uint64_t bytes = 0; /* bytes read so far */
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256 * 1024);
    size_t start = 0, end = 0; /* unread bytes buffer[start, end) */
};
ssize_t readRaster(void *ctx, unsigned char *buffer, size_t length);

/* Write all bytes to standard output; false (errno set) on failure. */
bool writeOutput(const uint8_t *bytes, size_t count);

} // namespace fccups

#endif /* FCFILTER_H */
