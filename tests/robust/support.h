// Robustness test support: a stream that keeps only a digest, and memory
// readings of this process.
#ifndef FC_ROBUST_SUPPORT_H
#define FC_ROBUST_SUPPORT_H

#include "fc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace robust {

// Everything the callback saw, kept small: a digest of every byte, the
// command count and the longest command.
struct Digest {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    uint64_t bytes = 0;
    uint64_t commands = 0;
    uint32_t longest = 0;
    bool malformed = false; // a command not starting ESC '*'
    bool operator==(const Digest &) const = default;
};

inline Digest &digest()
{
    static Digest d;
    return d;
}

inline int32_t FC_CALLBACK digestCommand(uint32_t, const uint8_t *bytes, uint32_t count)
{
    Digest &d = digest();
    if (count < 4 || bytes[0] != 0x1B || bytes[1] != 0x2A)
        d.malformed = true;
    for (uint32_t i = 0; i < count; ++i)
        d.hash = (d.hash ^ bytes[i]) * 1099511628211ull;
    d.bytes += count;
    ++d.commands;
    if (count > d.longest)
        d.longest = count;
    return 0;
}

// Peak resident set of this process in KiB (VmHWM), and its reset.  Read
// into a buffer on the stack: a stream's heap buffer could land on pages not
// yet touched and raise the very peak being read.
inline long peakRssKiB()
{
    char text[8192];
    const int fd = ::open("/proc/self/status", O_RDONLY);
    if (fd < 0)
        return -1;
    size_t size = 0;
    for (ssize_t n;
         size < sizeof text - 1 && (n = ::read(fd, text + size, sizeof text - 1 - size)) > 0;)
        size += size_t(n);
    ::close(fd);
    text[size] = '\0';
    const char *field = std::strstr(text, "\nVmHWM:");
    return field ? std::strtol(field + 7, nullptr, 10) : -1;
}

inline bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace robust

#endif
