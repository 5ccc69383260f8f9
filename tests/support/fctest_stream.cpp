// A recording write callback and job records for the library's C interface.
#include "fctest_stream.h"

#include <cstring>

namespace fctest {

// Jobs from makeJob write through recordCommand, which appends each call to the single list behind
// sent() and returns callbackResult. Nothing here empties that list or resets the result, so a
// test that counts commands has to do both itself.
int32_t callbackResult = 0;

std::vector<Command> &sent()
{
    static std::vector<Command> commands;
    return commands;
}

std::vector<uint8_t> sentStream()
{
    std::vector<uint8_t> stream;
    for (const Command &c : sent())
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    return stream;
}

int32_t FC_CALLBACK recordCommand(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    // The bytes are copied, so a record outlives the caller's buffer.
    sent().push_back({cookie, std::vector<uint8_t>(bytes, bytes + count)});
    return callbackResult;
}

FCJob makeJob(uint8_t planes, uint16_t width, uint8_t quality, uint8_t passClass)
{
    FCJob job;
    std::memset(&job, 0, sizeof job);
    job.planeCount = planes;
    job.pixelWidth = width;
    job.qualityLevel = quality;
    job.passClass = passClass;
    job.writeCookie = 0xC00C1E;
    job.writeProc = recordCommand;
    return job;
}

} // namespace fctest
