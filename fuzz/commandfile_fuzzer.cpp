// The CUPS command filter's reading of command files on arbitrary bytes: the
// commands read from a stream must be those of the file's lines as a whole
// file shows them (a long or odd line never yields a command of its own).
#include "commandfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The commands of a whole file in memory; false when it is not a command file.
bool commandsOf(const std::string &file, std::vector<std::string> &commands)
{
    size_t pos = 0;
    for (bool first = true; pos < file.size(); first = false) {
        size_t end = file.find('\n', pos);
        if (end == std::string::npos)
            end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        line = line.substr(0, line.find('\0')).substr(0, fccups::kMaxCommandLine);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first && line.compare(0, 13, "#CUPS-COMMAND") != 0)
            return false;
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] != '#')
            commands.push_back(line.substr(start, line.find_first_of(" \t", start) - start));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The last byte, when present, says after how many commands the caller
    // stops (0: never).
    const size_t stopAfter = size > 0 ? data[size - 1] % 8 : 0;
    const std::string file(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> want;
    const bool wantCommandFile = commandsOf(file, want);
    if (stopAfter != 0 && want.size() > stopAfter)
        want.resize(stopAfter);

    FILE *in = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "r") : std::tmpfile();
    if (in == nullptr)
        std::abort();
    std::vector<std::string> got;
    const bool commandFile = fccups::forEachCommand(in, [&](const std::string &command) {
        got.push_back(command);
        return stopAfter == 0 || got.size() < stopAfter;
    });
    std::fclose(in);
    if (commandFile != wantCommandFile || (commandFile && got != want) ||
        (!commandFile && !got.empty())) {
        std::fprintf(stderr, "command file read as %zu commands, its lines hold %zu\n", got.size(),
                     want.size());
        std::abort();
    }
    return 0;
}
