// fcoutput.h - outputs that appear whole or not at all, and the PBM and PNG
// files written through them.
//
// "-" is standard output; /dev/stdout, /dev/stderr and /dev/fd/N are written
// through the descriptor they name.  A character device, FIFO or socket (a printer
// port, /dev/null, a pipe to a spooler) is opened and written directly: it
// cannot be replaced, only written to.  A regular file, or a name not there
// yet, is written to a temporary file beside it, NAME.partial-XXXXXX, which
// takes the place of NAME on commit() and is removed otherwise, also when the
// process dies of SIGINT, SIGTERM, SIGHUP or SIGPIPE.  A temporary file left
// by a run that was killed outright (SIGKILL, a crash) is removed by the next
// run writing the same NAME: every writer holds a lock on its temporary file,
// so only files whose writer is gone are taken.  Directories and block devices
// are refused.
//
// Every failure is thrown as fchost::Error ("NAME: why").
#ifndef FCHOST_OUTPUT_H
#define FCHOST_OUTPUT_H

#include "fcerror.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fchost {

class OutputFile {
  public:
    // Open path for writing; throws Error ("PATH: why") when it cannot be.
    static std::unique_ptr<OutputFile> open(const std::string &path);

    ~OutputFile(); // an output never committed is discarded (a temporary file removed)
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The stream to write to; write errors are found by commit().
    FILE *stream() const { return file_; }
    bool write(const void *bytes, size_t count);

    // finish() and publish() in one.
    void commit();
    // Flush and close; throws Error ("NAME: write error: why") when any
    // write failed.  A temporary file is kept, closed, until publish().
    // keepLock holds a descriptor on it meanwhile, so no other run takes it
    // for stale; a run finishing many files before it publishes them lets
    // go (a descriptor each would run out).
    void finish(bool keepLock = true);
    // Rename a finished temporary file into place; throws Error when it
    // cannot be.  Nothing to do for an output written in place.
    void publish();

    // "standard output" or the path, for messages.
    const std::string &name() const { return name_; }
    // Standard output ("-", /dev/stdout, /dev/fd/1): reports go elsewhere.
    bool isStdout() const { return stdout_; }
    // Written in place (standard output, a device, a FIFO) rather than
    // through a temporary file.
    bool direct() const { return temp_.empty() && target_.empty(); }
    uint64_t bytes() const { return bytes_; }
    // ": why" for the first write that failed, or "".
    std::string failure() const;

  private:
    OutputFile() = default;
    void openTemp(const std::string &target);
    void openDirect();

    std::string path_;   // as given
    std::string name_;   // for messages
    std::string target_; // the file a temporary file becomes
    std::string temp_;   // the temporary file, empty when written directly
    FILE *file_ = nullptr;
    int held_ = -1; // keeps the temporary file's lock between finish() and publish()
    int slot_ = -1; // entry in the table the signal handler cleans
    unsigned mode_ = 0;
    bool keepMode_ = false;
    uint64_t bytes_ = 0;
    int writeErrno_ = 0; // of the first write that failed
    bool stdout_ = false;
};

// Commit a run's outputs together: every one is finished before any is put
// in place, so a write that fails leaves none of them (whole or nothing for
// the run, short of a rename failing half-way).  Outputs finished before are
// only put in place.
void commitAll(const std::vector<std::unique_ptr<OutputFile>> &outputs);

// Would path be written in place (standard output, a descriptor, a device,
// a FIFO or a socket) rather than made whole beside its name?  Such an
// output takes one file: a run with several pictures cannot name them.
bool writesInPlace(const std::string &path);

// The temporary-file name prefix for target ("out.prn" -> "out.prn.partial-").
std::string partialPrefix(const std::string &target);

// A raw PBM (P4) written a row at a time through an output file: 1 is ink,
// the first pixel in the most significant bit.  Throws Error.
class PbmFile {
  public:
    PbmFile(const std::string &path, uint32_t width, uint32_t height);

    // One row of (width + 7) / 8 bytes; rows beyond height are refused.
    void writeRow(const uint8_t *row);
    // A row given one byte per pixel (non-zero is ink).
    void writePixels(const uint8_t *pixels);

    OutputFile &output() { return *out_; }
    // The output itself, to commit with others (commitAll).
    std::unique_ptr<OutputFile> release();
    // All rows written: finish and rename into place.
    void commit();

  private:
    std::unique_ptr<OutputFile> out_;
    uint32_t width_;
    uint32_t height_;
    uint32_t rows_ = 0;
    std::vector<uint8_t> packed_;
};

// Write an 8-bit PNG of width x height pixels, channels 1 (gray) or 3 (RGB),
// rows packed, through an output file.  A page of no pixels is written as
// one white pixel.  Throws Error.
void writePngFile(const std::string &path, uint32_t width, uint32_t height, int channels,
                  const uint8_t *pixels);
// The same onto an output the caller commits (with others, say).
void writePngTo(OutputFile &out, uint32_t width, uint32_t height, int channels,
                const uint8_t *pixels);

} // namespace fchost

#endif
