// Test support shared by the suites that use the host library: recording
// sinks and page generators, with temporary directories, files and child
// processes from fctest_system.h.
#ifndef FC_TEST_SUPPORT_H
#define FC_TEST_SUPPORT_H

#include <cstdint>
#include <vector>

#include "fchost.h"
#include "fctest_system.h"

namespace fctest {

// ---------------------------------------------------------------- streams

// A sink (fchost::Sink) that appends every command to out.
fchost::Sink recordInto(std::vector<uint8_t> &out);
// A sink that refuses every command.
fchost::Sink failingSink();

// ------------------------------------------------------------------ pages

// Settings for a job of planes planes, quality and width pixels (the rest
// as JobSettings has them).
fchost::JobSettings jobOf(int planes, int quality, uint32_t width, int passClass = 1);

// Halftoned planes for job, rows tall, with a dense pattern of dots that
// seed varies: every bit of the padded rows may hold ink.
fchost::PlaneSet patternPage(const fchost::JobSettings &job, uint32_t rows, uint32_t seed = 1);

// An 8-bit image (channels 1 or 3) of smooth ramps in every channel.
fchost::Image rampImage(uint32_t width, uint32_t height, int channels);

} // namespace fctest

#endif // FC_TEST_SUPPORT_H
