// Ink level estimate: dots laid per ink since the cartridges were installed,
// kept per queue in a small text file, and the marker attributes CUPS shows.
#include "fccups.h"

#include <cups/ppd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace fccups {
namespace {

const char *const kInkKeys[kInks] = {"black",      "cyan",          "magenta",     "yellow",
                                     "light-cyan", "light-magenta", "light-yellow"};
constexpr const char *kMagic = "fc-ink-state 1";
constexpr size_t kMaxStateBytes = 4096;
// More dots than any cartridge holds: a larger count is a damaged file.
constexpr uint64_t kMaxDots = uint64_t{1} << 50;

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

uint32_t fnv1a(const std::string &s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

bool parseState(const std::string &text, InkState &state)
{
    InkState fresh;
    bool seen[kInks] = {};
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false; // every line ends with a newline; a cut file does not
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != kMagic)
                return false;
            first = false;
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        int ink = -1;
        for (int i = 0; i < kInks; ++i)
            if (key == kInkKeys[i])
                ink = i;
        if (ink < 0 || seen[ink] || value.empty() || value.size() > 20 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const uint64_t v = std::strtoull(value.c_str(), nullptr, 10);
        if (v > kMaxDots)
            return false;
        fresh.used[ink] = v;
        seen[ink] = true;
    }
    for (bool s : seen)
        if (!s)
            return false;
    state = fresh;
    return true;
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

std::string stateFileName(const std::string &printer)
{
    std::string name;
    bool replaced = printer.empty();
    for (char c : printer.substr(0, 64)) {
        if (isNameChar(c)) {
            name += c;
        } else {
            name += '_';
            replaced = true;
        }
    }
    if (printer.size() > 64)
        replaced = true;
    if (replaced) {
        char hash[16];
        std::snprintf(hash, sizeof hash, "-%08x", fnv1a(printer));
        name += hash;
    }
    return "fc-ink-" + name + ".state";
}

bool loadInkState(const std::string &path, InkState &state, std::string &why)
{
    state = InkState{};
    why.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxStateBytes;
    if (ok) {
        char buf[kMaxStateBytes + 1];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxStateBytes)
            text.append(buf, size_t(n));
        ok = n == 0 && text.size() <= kMaxStateBytes;
    }
    ::close(fd);
    if (!ok || !parseState(text, state)) {
        state = InkState{};
        why = "the file is damaged";
        return false;
    }
    return true;
}

bool saveInkState(const std::string &path, const InkState &state, std::string &why)
{
    std::string text = std::string(kMagic) + "\n";
    for (int i = 0; i < kInks; ++i)
        text += std::string(kInkKeys[i]) + " " + std::to_string(state.used[i]) + "\n";
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        why = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

void addInk(InkState &state, const fchost::InkReport &report)
{
    static const int kMap1[] = {kBlack};
    static const int kMap3[] = {kCyan, kMagenta, kYellow};
    static const int kMap4[] = {kCyan, kMagenta, kYellow, kBlack};
    static const int kMap6[] = {kCyan, kMagenta, kYellow, kLightCyan, kLightMagenta, kLightYellow};
    const int *map = nullptr;
    switch (report.planes) {
    case 1: map = kMap1; break;
    case 3: map = kMap3; break;
    case 4: map = kMap4; break;
    case 6: map = kMap6; break;
    default: return;
    }
    for (int p = 0; p < report.planes; ++p)
        state.used[map[p]] = std::min(state.used[map[p]] + report.dots[p], kMaxDots);
}

void cartridgeLevels(const InkState &state, uint64_t capacity, int levels[3])
{
    auto level = [&](std::initializer_list<int> inks) {
        uint64_t most = 0;
        for (int i : inks)
            most = std::max(most, state.used[i]);
        if (capacity == 0 || most >= capacity)
            return 0;
        return int((capacity - most) * 100 / capacity);
    };
    levels[0] = level({kBlack});
    levels[1] = level({kCyan, kMagenta, kYellow});
    levels[2] = level({kLightCyan, kLightMagenta, kLightYellow});
}

std::string markerAttributes(const InkState &state, uint64_t capacity)
{
    int levels[3];
    cartridgeLevels(state, capacity, levels);
    char line[128];
    std::snprintf(line, sizeof line, "ATTR: marker-levels=%d,%d,%d\n", levels[0], levels[1],
                  levels[2]);
    return "ATTR: marker-colors=#000000,#00FFFF#FF00FF#FFFF00,#80FFFF#FF80FF#FFFF80\n"
           "ATTR: marker-names=Black,Color,Photo\n"
           "ATTR: marker-types=ink-cartridge,ink-cartridge,ink-cartridge\n" +
           std::string(line);
}

std::string describeInk(const fchost::InkReport &report)
{
    std::string text;
    for (int p = 0; p < report.planes && p < 6; ++p) {
        if (p)
            text += ", ";
        text +=
            std::string(fchost::inkName(report.planes, p)) + " " + std::to_string(report.dots[p]);
    }
    return text;
}

void InkLedger::open(const char *cacheDir, const char *printer)
{
    state = InkState{};
    path.clear();
    if (!cacheDir || !*cacheDir) {
        std::fputs("DEBUG: CUPS_CACHEDIR is not set; ink levels are not kept\n", stderr);
        return;
    }
    path = std::string(cacheDir) + "/" + stateFileName(printer ? printer : "");
    std::string why;
    if (!loadInkState(path, state, why) && !why.empty())
        std::fprintf(stderr, "WARNING: Ink level estimate restarted: %s: %s\n", path.c_str(),
                     why.c_str());
}

void InkLedger::save() const
{
    if (path.empty())
        return;
    std::string why;
    if (!saveInkState(path, state, why))
        std::fprintf(stderr, "WARNING: Ink levels not saved: %s: %s\n", path.c_str(), why.c_str());
}

uint64_t capacityFromOptions(int numOptions, cups_option_t *options, const char *ppdPath)
{
    auto parse = [](const char *text, uint64_t &dots) {
        if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text) ||
            std::strlen(text) > 6)
            return false;
        const uint64_t millions = std::strtoull(text, nullptr, 10);
        if (millions == 0)
            return false;
        dots = millions * 1'000'000;
        return true;
    };
    uint64_t dots = kDefaultCapacityDots;
    const char *value = cupsGetOption("FCInkCapacity", numOptions, options);
    if (value) {
        if (parse(value, dots))
            return dots;
        std::fprintf(stderr, "WARNING: FCInkCapacity=%s is not a number of million dots\n", value);
    }
    if (!ppdPath || !*ppdPath)
        return kDefaultCapacityDots;
    ppd_file_t *ppd = ppdOpenFile(ppdPath);
    if (!ppd)
        return kDefaultCapacityDots;
    ppd_option_t *option = ppdFindOption(ppd, "FCInkCapacity");
    if (!option || !parse(option->defchoice, dots))
        dots = kDefaultCapacityDots;
    ppdClose(ppd);
    return dots;
}

} // namespace fccups
