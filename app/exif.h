// exif.h - the EXIF orientation of a JPEG photo, and the picture set upright.
//
// Cameras and phones store a photo as the sensor saw it and say in the EXIF
// Orientation tag how it is to be shown; a photo taken upright reads as
// lying on its side without it.
#ifndef FCAPP_EXIF_H
#define FCAPP_EXIF_H

#include <cstddef>
#include <cstdint>

#include "fchost.h"

namespace fcapp {

// The Orientation (1 to 8) of the first Exif APP1 segment of a JPEG file
// before its image data; 1 when there is none or it cannot be read.
int jpegOrientation(const uint8_t *data, size_t size);

// img as it is to be shown for orientation: 2 to 8 mirror and turn it (5 to
// 8 swap its width and height), anything else leaves it as it is.  Throws
// std::bad_alloc when there is no memory for the copy.
fchost::Image upright(fchost::Image img, int orientation);

} // namespace fcapp

#endif // FCAPP_EXIF_H
