// Test support for the library's C interface: a write callback that records
// every command, and job records that write through it.
#ifndef FC_TEST_STREAM_H
#define FC_TEST_STREAM_H

#include "fc.h"

#include <cstdint>
#include <vector>

namespace fctest {

// One call of the write callback.
struct Command {
    uint32_t cookie;
    std::vector<uint8_t> bytes;
};

// Every call of recordCommand, in order.  The library keeps one write
// callback for all jobs, so there is one record for the process.
std::vector<Command> &sent();

// The bytes of every recorded command, in order: the stream.
std::vector<uint8_t> sentStream();

// What recordCommand returns (the short commands hand it back).
extern int32_t callbackResult;

int32_t FC_CALLBACK recordCommand(uint32_t cookie, const uint8_t *bytes, uint32_t count);

// A job record for planes planes of width pixels, writing through
// recordCommand; the other settings 0.
FCJob makeJob(uint8_t planes, uint16_t width, uint8_t quality = 2, uint8_t passClass = 0);

} // namespace fctest

#endif // FC_TEST_STREAM_H
