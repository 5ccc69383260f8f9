// png_icc.h - inside the image room: the embedded colour profile of a PNG.
#ifndef FCHOST_PNG_ICC_H
#define FCHOST_PNG_ICC_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fchost::image {

// The embedded profile of a PNG in memory (its iCCP chunk), empty when it has
// none or the file cannot be read that far.
std::vector<uint8_t> pngIccProfile(const uint8_t *data, size_t size);

// The iCCP chunk of a PNG whose header libpng has read (png_structp,
// png_infop), empty when it has none.
std::vector<uint8_t> iccChunkOf(void *png, void *info);

} // namespace fchost::image

#endif
