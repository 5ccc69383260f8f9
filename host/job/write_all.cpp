// write_all.cpp - a whole buffer to a file descriptor.
#include "write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace fchost {

bool writeAll(int fd, const void *bytes, size_t count)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

} // namespace fchost
