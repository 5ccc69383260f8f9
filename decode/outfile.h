// outfile.h - an output of the tools that appears whole or not at all.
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
#ifndef FCDECODE_OUTFILE_H
#define FCDECODE_OUTFILE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace fcdecode {

class OutputFile {
  public:
    // Open path for writing; nullptr with error set ("PATH: why") when it
    // cannot be.
    static std::unique_ptr<OutputFile> open(const std::string &path, std::string &error);

    ~OutputFile(); // an output never committed is discarded (a temporary file removed)
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The stream to write to; write errors are found by commit().
    FILE *stream() const { return file_; }
    bool write(const void *bytes, size_t count);

    // Flush and close; a temporary file is then renamed into place.  False
    // with error set ("NAME: write error: why") when any write failed.
    bool commit(std::string &error);

    // "standard output" or the path, for messages.
    const std::string &name() const { return name_; }
    // Standard output ("-", /dev/stdout, /dev/fd/1): reports go elsewhere.
    bool isStdout() const { return stdout_; }
    // Written in place (standard output, a device, a FIFO) rather than
    // through a temporary file.
    bool direct() const { return temp_.empty(); }
    uint64_t bytes() const { return bytes_; }
    // ": why" for the first write that failed, or "".
    std::string failure() const;

  private:
    OutputFile() = default;
    bool openTemp(const std::string &target, std::string &error);
    bool openDirect(std::string &error);

    std::string path_;   // as given
    std::string name_;   // for messages
    std::string target_; // the file a temporary file becomes
    std::string temp_;   // the temporary file, empty when written directly
    FILE *file_ = nullptr;
    int slot_ = -1; // entry in the table the signal handler cleans
    unsigned mode_ = 0;
    bool keepMode_ = false;
    uint64_t bytes_ = 0;
    int writeErrno_ = 0; // of the first write that failed
    bool stdout_ = false;
};

// The temporary-file name prefix for target ("out.prn" -> "out.prn.partial-").
std::string partialPrefix(const std::string &target);

} // namespace fcdecode

#endif
