// The printer application's ink lines of its state file on arbitrary bytes,
// one line per input line: a line read must be written back as one that
// reads the same, and a refused line must change nothing.
#include "ink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const std::string &line)
{
    std::fprintf(stderr, "app state fuzzer: %s: \"%s\"\n", what, line.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    fcapp::InkBook book;
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::vector<std::string> before = book.stateLines();
        const bool read = book.readStateLine(line);
        if (read && !fcapp::InkBook::isStateLine(line))
            fail("read a line that is not an ink line", line);
        if (!read && book.stateLines() != before)
            fail("a refused line changed the book", line);
    }
    const std::vector<std::string> lines = book.stateLines();
    fcapp::InkBook again;
    for (const std::string &line : lines)
        if (!again.readStateLine(line))
            fail("a written line is refused", line);
    if (again.stateLines() != lines)
        fail("written lines read back differently", lines.empty() ? "" : lines.front());
    return 0;
}
