// Library test support: a fresh record for every test, a second write
// callback, open pages; the recording callback is fctest_stream.h's.
#ifndef FC_LIB_SUPPORT_H
#define FC_LIB_SUPPORT_H

#include "fc.h"
#include "fcstate.h"
#include "fctest_stream.h"
#include "fctesthooks.h"

#include <cstdint>
#include <vector>

using namespace fc;

namespace fctest {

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

inline FCState *stateOf(const FCJob &job)
{
    return static_cast<FCState *>(job.state);
}

using Bytes = std::vector<uint8_t>;

// Begins every test with an empty record, a callback result the tests can
// tell from 0, and the allocation hook off.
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

#endif // FC_LIB_SUPPORT_H
