// Test support: a recording write callback, job records and row feeding.
#ifndef FC_TEST_SUPPORT_H
#define FC_TEST_SUPPORT_H

#include "fc.h"
#include "fcstate.h"
#include "fctesthooks.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace fc;

namespace fctest {

struct Command {
    uint32_t cookie;
    std::vector<uint8_t> bytes;
};

// Every callback call, in order, for the callback recorded by FCStartDoc.
inline std::vector<Command> &sent()
{
    static std::vector<Command> commands;
    return commands;
}

inline int32_t callbackResult = 7;

inline int32_t FC_CALLBACK recordCommand(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    sent().push_back({cookie, std::vector<uint8_t>(bytes, bytes + count)});
    return callbackResult;
}

// A second callback, to see which one the library uses.
inline std::vector<Command> &sentToOther()
{
    static std::vector<Command> commands;
    return commands;
}

inline int32_t FC_CALLBACK recordOther(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    sentToOther().push_back({cookie, std::vector<uint8_t>(bytes, bytes + count)});
    return -3;
}

inline FCJob makeJob(uint8_t planes, uint16_t width, uint8_t quality = 2, uint8_t passClass = 0)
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

inline FCState *stateOf(const FCJob &job)
{
    return static_cast<FCState *>(job.state);
}

inline int bytesPerRow(const FCJob &job)
{
    return stateOf(job)->bytesPerRow;
}

using Bytes = std::vector<uint8_t>;

// Commands of one class (the byte after ESC '*').
inline std::vector<Bytes> commandsOfClass(uint8_t commandClass)
{
    std::vector<Bytes> out;
    for (const auto &c : sent())
        if (c.bytes.size() >= 3 && c.bytes[2] == commandClass)
            out.push_back(c.bytes);
    return out;
}

// Begins every test with an empty record and the allocation hook off.
struct Fresh {
    Fresh()
    {
        sent().clear();
        sentToOther().clear();
        fcTestFailAllocation(0);
        fcTestResetCounters();
        fcTestUseComposer(composeSwathReference);
        callbackResult = 7;
    }
};

} // namespace fctest

#endif

namespace fctest {

// An open document with its first page started; the page-start commands are
// cleared from the record.
struct OpenPage {
    FCJob job;
    explicit OpenPage(uint8_t planes, uint16_t width = 64, uint8_t quality = 2,
                      uint8_t passClass = 0)
        : job(makeJob(planes, width, quality, passClass))
    {
        started = FCStartDoc(&job) == 1 && FCStartPage(&job) == 1;
        sent().clear();
    }
    ~OpenPage() { FCEndDoc(&job); }
    OpenPage(const OpenPage &) = delete;
    OpenPage &operator=(const OpenPage &) = delete;
    FCState *state() const { return stateOf(job); }
    // A strip of every plane, filled with fill.
    Bytes strip(uint8_t fill = 0) const
    {
        return Bytes(size_t(job.planeCount) * size_t(stateOf(job)->bytesPerRow), fill);
    }
    bool started = false;
};

} // namespace fctest
