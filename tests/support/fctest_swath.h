// Test support for the swath composers: what a composer leaves of one swath
// (its result, the header fields it sets, the dot counts) as one record
// that compares whole, and the bytes of the swath record it wrote.  Header
// only, over the library's private state (fcstate.h); shared by the
// composer tests and the API fuzzer.
#ifndef FC_TEST_SWATH_H
#define FC_TEST_SWATH_H

#include "fcstate.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fctest {

struct SwathResult {
    uint8_t result;
    uint8_t bytesPerColumn, penSelect, headerFlag7;
    uint16_t startColumn, columns, endColumn;
    uint32_t inkDots[fc::fcMaxPlanes];

    bool operator==(const SwathResult &) const = default;
};

// The record of the swath just composed, result being the composer's.
inline SwathResult swathResultOf(const fc::FCState *s, uint8_t result)
{
    SwathResult r{result,
                  s->bytesPerColumn,
                  s->penSelect,
                  s->headerFlag7,
                  s->swathStartColumn,
                  s->swathColumns,
                  s->swathEndColumn,
                  {}};
    std::memcpy(r.inkDots, s->inkDots, sizeof r.inkDots);
    return r;
}

// The bytes the swath record carries, as far as the data area reaches.
inline size_t swathRecordBytes(const fc::FCState *s)
{
    const size_t area = static_cast<size_t>(s->commandBufferSize - fc::fcHeaderBytes);
    const size_t record = static_cast<size_t>(s->swathColumns) * s->bytesPerColumn;
    return record < area ? record : area;
}

} // namespace fctest

#endif // FC_TEST_SWATH_H
