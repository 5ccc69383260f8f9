// What every filter does first, and the plumbing they share: cancellation
// and output.
#include "fcfilter.h"

#include "fchost.h"
#include "write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace fccups {
namespace {

// This type is what a signal handler may portably write and the main program read.
volatile sig_atomic_t cancelFlag = 0;
// Both ends stay -1 until the pipe exists, and the code using them checks for that.
int wakePipe[2] = {-1, -1};

void onTerm(int)
{
    // The flag is set before the byte is written, so whoever the pipe wakes already finds it set.
    cancelFlag = 1;
    if (wakePipe[1] >= 0) {
        // The write may change errno, which the interrupted code could be about to inspect.
        const int saved = errno;
        const char byte = 1;
        (void)!::write(wakePipe[1], &byte, 1);
        errno = saved;
    }
}

} // namespace

void installSignalHandlers()
{
    // Without the pipe, cancelling still works through the flag and EINTR. The write end is
    // non-blocking so that the handler can never hang on a full pipe.
    if (::pipe(wakePipe) == 0) {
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
        // A signal arriving between the test of the flag and poll leaves its byte in the pipe, so
        // poll returns at once instead of waiting for data. The byte is never drained, which keeps
        // later polls awake too.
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
    // Cancelling wins even over bytes already buffered, so a cancelled page stops at the next
    // read.
    if (cancelled())
        return -1;
    // A call may return fewer bytes than asked for; what remains in the buffer serves the next
    // call before anything is read again.
    const size_t n = std::min(length, in.end - in.start);
    std::memcpy(buffer, in.buffer.data() + in.start, n);
    in.start += n;
    return ssize_t(n);
}

bool writeOutput(const uint8_t *bytes, size_t count)
{
    return fchost::writeAll(1, bytes, count);
}

FilterCommand::~FilterCommand()
{
    // Descriptor 0 is standard input, which this object did not open, and -1 means nothing was
    // opened.
    if (input_ > 0)
        ::close(input_);
    cupsFreeOptions(numOptions_, options_);
}

bool FilterCommand::start(int argc, char *argv[])
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n",
                     argc > 0 ? argv[0] : "filter");
        return false;
    }
    installSignalHandlers();
    numOptions_ = cupsParseOptions(argv[5], 0, &options_);
    file_ = argc == 7 ? argv[6] : nullptr;
    return true;
}

int FilterCommand::openInput(const char *what)
{
    // Repeated calls return the same descriptor rather than opening the file again.
    if (input_ >= 0)
        return input_;
    input_ = file_ ? ::open(file_, O_RDONLY | O_CLOEXEC) : 0;
    if (input_ < 0)
        throw fchost::Error(std::string("Unable to open the ") + what + ": " +
                            std::strerror(errno));
    return input_;
}

int runFilter(const std::function<int()> &body)
{
    try {
        return body();
    } catch (const fchost::Error &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
    } catch (const std::bad_alloc &) {
        std::fputs("ERROR: Out of memory\n", stderr);
    }
    return 1;
}

} // namespace fccups
