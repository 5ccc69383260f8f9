// The stream decoder on arbitrary bytes: parse, rebuild the pages in a
// geometry taken from the first byte, list and paint them.  Nothing may read
// past a buffer, overflow or grow without bound, whatever the bytes.
#include "fcdecode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const int planeCounts[8] = {1, 3, 4, 6, 4, 1, 6, 2};
    fcdecode::Geometry g;
    g.planes = planeCounts[data[0] & 7];
    g.top = (data[0] >> 3) & 3 ? 0 : 7;
    g.left = (data[0] >> 5) * 40;
    g.maxDotsPerPlane = size_t{1} << 22;
    const std::span<const uint8_t> stream(data + 1, size - 1);

    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    size_t end = 0;
    for (const auto &c : parsed.commands) {
        // Commands lie one after another inside the stream.
        if (c.offset != end || c.length == 0 || c.offset + c.length > stream.size())
            std::abort();
        end = c.offset + c.length;
    }
    if (parsed.ok() != (end == stream.size()))
        std::abort();
    if (parsed.error && parsed.error->offset() > stream.size())
        std::abort();

    const fcdecode::Reconstruction r = fcdecode::reconstruct(parsed.commands, g);
    (void)fcdecode::listText(parsed.commands, r);
    (void)fcdecode::listJson(parsed.commands, r);
    if (r.ok())
        for (const auto &page : r.pages) {
            if (page.planes.size() != static_cast<size_t>(g.planes))
                std::abort();
            (void)fcdecode::renderRgb(page);
        }
    return 0;
}
