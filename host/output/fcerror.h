// fcerror.h - the one error of the C++ host, decoder and tools.
//
// Whatever a host, decoding or tool function refuses or fails at is thrown
// as fchost::Error: a one-line message for the user that names the file
// (when there is one) and what is wrong.  A message about a place in an
// input (a command stream) also carries the byte offset of that place.
//
// A decoder's result that keeps what it read up to a fault (fcdecode::Parsed,
// fcdecode::Reconstruction) holds the fault as an Error, not thrown: the
// caller may list what was read before it reports or throws the fault.
//
// Front ends turn an Error into their own form at their edge: the programs
// print "PROGRAM: message" and exit non-zero, the CUPS filters log an ERROR:
// line, the printer application logs through PAPPL.
#ifndef FCHOST_ERROR_H
#define FCHOST_ERROR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fchost {

class Error : public std::runtime_error {
  public:
    // No offset: the message is about a file or a setting as a whole.
    static constexpr size_t kNoOffset = SIZE_MAX;

    explicit Error(const std::string &message, size_t offset = kNoOffset)
        : std::runtime_error(message), offset_(offset)
    {
    }

    // Byte offset in the input the message is about, or kNoOffset.
    size_t offset() const { return offset_; }

  private:
    size_t offset_;
};

} // namespace fchost

#endif
