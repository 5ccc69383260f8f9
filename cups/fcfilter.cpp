// Plumbing both filters share: cancellation and output.
#include "fccups.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace fccups {
namespace {

// Lets a filter stop promptly on SIGTERM, even while it waits for raster data, and moves bytes in
// and out despite interrupted or partial system calls. The signal handler sets a flag and writes a
// byte to a pipe; the reader polls that pipe beside its input. Handlers must be installed before
// reading for this to work.
volatile sig_atomic_t cancelFlag = 0;
int wakePipe[2] = {-1, -1};

void onTerm(int)
{
    cancelFlag = 1;
    if (wakePipe[1] >= 0) {
        // The signal may land between a failed call and the code that reads its errno, so the
        // handler puts the value back.
        const int saved = errno;
        const char byte = 1;
        (void)!::write(wakePipe[1], &byte, 1);
        errno = saved;
    }
}

} // namespace

void installSignalHandlers()
{
    if (::pipe(wakePipe) == 0) {
        // Both ends close on exec; the write end alone is non-blocking, so a full pipe cannot
        // stall the handler.
        for (int fd : wakePipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked call returns
    ::sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
}

bool cancelled()
{
    return cancelFlag != 0;
}

ssize_t readRaster(void *ctx, unsigned char *buffer, size_t length)
{
    RasterInput &in = *static_cast<RasterInput *>(ctx);
    while (in.start == in.end && !cancelled()) {
        // A signal arriving after the loop's check but before poll leaves its byte in the pipe, so
        // poll returns at once. Without a pipe one entry is polled and the second keeps revents 0.
        struct pollfd fds[2] = {{in.fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, wakePipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (fds[1].revents)
            break;
        const ssize_t n = ::read(in.fd, in.buffer.data(), in.buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            in.eof = true;
            return 0;
        }
        in.bytes += uint64_t(n);
        in.start = 0;
        in.end = size_t(n);
    }
    if (cancelled())
        return -1;
    // May return less than asked: with 100 bytes left, a request for 4096 gets 100.
    const size_t n = std::min(length, in.end - in.start);
    std::memcpy(buffer, in.buffer.data() + in.start, n);
    in.start += n;
    return ssize_t(n);
}

bool writeOutput(const uint8_t *bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(1, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

} // namespace fccups
