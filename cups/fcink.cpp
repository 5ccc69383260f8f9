// The queue's ink ledger and the marker attributes CUPS shows.  Counting,
// levels and the ledger file are the host library's ink model.
#include "fccups.h"

#include <cups/ppd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fccups {
namespace {

bool isNameChar(char c)
{
    // The ranges are spelled out so that the result does not depend on the locale, which could
    // otherwise change a queue's file name.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

uint32_t fnv1a(const std::string &s)
{
    // Unsigned arithmetic wraps at 32 bits, as the hash requires, and bytes are taken as unsigned
    // so that non-ASCII names hash alike everywhere. Changing the hash would cut queues off from
    // their existing ledgers.
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

std::string stateFileName(const std::string &printer)
{
    std::string name;
    // An empty name counts as replaced, so it still gets a hash: its file is
    // "fc-ink--811c9dc5.state".
    bool replaced = printer.empty();
    for (char c : printer.substr(0, 64)) {
        if (isNameChar(c)) {
            name += c;
        } else {
            name += '_';
            replaced = true;
        }
    }
    // A name cut at 64 characters needs the hash as well, or two long names with the same
    // beginning would share a ledger. The hash covers the whole raw name, so "a b" and "a.b", both
    // "a_b" here, also get different files.
    if (printer.size() > 64)
        replaced = true;
    if (replaced) {
        char hash[16];
        std::snprintf(hash, sizeof hash, "-%08x", fnv1a(printer));
        name += hash;
    }
    return "fc-ink-" + name + ".state";
}

std::string markerAttributes(const fchost::InkCounts &counts, uint64_t capacity)
{
    using fchost::Cartridge;
    char line[128];
    // The order black, colour, light has to match the colours, names and types below, because CUPS
    // pairs the lists by position.
    std::snprintf(line, sizeof line, "ATTR: marker-levels=%d,%d,%d\n",
                  fchost::cartridgeLevel(counts, Cartridge::Black, capacity),
                  fchost::cartridgeLevel(counts, Cartridge::Colour, capacity),
                  fchost::cartridgeLevel(counts, Cartridge::Light, capacity));
    return "ATTR: marker-colors=#000000,#00FFFF#FF00FF#FFFF00,#80FFFF#FF80FF#FFFF80\n"
           "ATTR: marker-names=Black,Color,Photo\n"
           "ATTR: marker-types=ink-cartridge,ink-cartridge,ink-cartridge\n" +
           std::string(line);
}

void InkLedger::open(const char *cacheDir, const char *printer)
{
    // Counts and path are reset first, so every early return leaves an empty ledger that lives in
    // memory only.
    counts = fchost::InkCounts{};
    path.clear();
    if (!cacheDir || !*cacheDir) {
        std::fputs("DEBUG: CUPS_CACHEDIR is not set; ink levels are not kept\n", stderr);
        return;
    }
    path = std::string(cacheDir) + "/" + stateFileName(printer ? printer : "");
    std::string why;
    // A false result without a reason is passed over in silence; only a ledger with a stated
    // problem earns the warning.
    if (!fchost::loadLedger(path, counts, why) && !why.empty())
        std::fprintf(stderr, "WARNING: Ink level estimate restarted: %s: %s\n", path.c_str(),
                     why.c_str());
}

void InkLedger::update(const std::function<void(fchost::InkCounts &)> &change)
{
    // Without a file the change still applies in memory, so the job's marker levels reflect its
    // own pages.
    if (path.empty()) {
        change(counts);
        return;
    }
    std::string why;
    fchost::InkCounts now;
    // The change is handed over as a function because it must apply to what the file holds now,
    // not to this filter's older copy; adding to that copy would lose dots other filters have
    // counted since. The result then replaces the copy.
    if (fchost::updateLedger(path, change, now, why)) {
        counts = now;
        if (!why.empty())
            std::fprintf(stderr, "WARNING: Ink level estimate restarted: %s: %s\n", path.c_str(),
                         why.c_str());
        return;
    }
    change(counts); // still reported in the marker levels of this job
    if (!warned)    // once a job, not once a page
        std::fprintf(stderr, "WARNING: Ink levels not saved: %s: %s\n", path.c_str(), why.c_str());
    warned = true;
}

void InkLedger::add(const fchost::InkReport &report)
{
    update([&report](fchost::InkCounts &c) { c.add(report); });
}

void InkLedger::restart()
{
    // Assigning empty counts, rather than subtracting, also discards what other filters have
    // recorded up to now.
    update([](fchost::InkCounts &c) { c = fchost::InkCounts{}; });
}

uint64_t capacityFromOptions(int numOptions, cups_option_t *options, const char *ppdPath)
{
    auto parse = [](const char *text, uint64_t &dots) {
        // Only one to six digits are accepted, so signs, blanks and fractions fail and the product
        // cannot overflow: the largest is 999999 million. On failure dots is left alone. For
        // example "250" gives 250,000,000.
        if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text) ||
            std::strlen(text) > 6)
            return false;
        const uint64_t millions = std::strtoull(text, nullptr, 10);
        if (millions == 0)
            return false;
        dots = millions * 1'000'000;
        return true;
    };
    uint64_t dots = 0;
    const char *value = cupsGetOption("FCInkCapacity", numOptions, options);
    // An unusable job value is reported but does not end the search; the PPD's default is tried
    // next.
    if (value) {
        if (parse(value, dots))
            return dots;
        std::fprintf(stderr, "WARNING: FCInkCapacity=%s is not a number of million dots\n", value);
    }
    if (!ppdPath || !*ppdPath)
        return 0;
    ppd_file_t *ppd = ppdOpenFile(ppdPath);
    if (!ppd)
        return 0;
    ppd_option_t *option = ppdFindOption(ppd, "FCInkCapacity");
    // Zero is the answer for a missing option or an unusable default. The value is parsed before
    // the PPD is closed, as defchoice belongs to it.
    if (!option || !parse(option->defchoice, dots))
        dots = 0;
    ppdClose(ppd);
    return dots;
}

ColourSettings colourFromOptions(int numOptions, cups_option_t *options,
                                 const std::string &profileDir)
{
    ColourSettings colour;
    if (const char *profile = cupsGetOption("FCOutputProfile", numOptions, options))
        colour.outputProfile = fchost::queueOutputProfile(profile, profileDir);
    if (const char *limit = cupsGetOption("FCInkLimit", numOptions, options)) {
        const size_t digits = std::strspn(limit, "0123456789");
        // Limiting the text to three digits before conversion rules out overflow. Anything else,
        // such as "80%" or "1000", becomes -1 and goes through the same range check, so there is a
        // single error message.
        const long percent = digits && digits == std::strlen(limit) && digits <= 3
                                 ? std::strtol(limit, nullptr, 10)
                                 : -1;
        if (percent < fchost::kMinInkLimit || percent > fchost::kMaxInkLimit)
            throw fchost::Error("FCInkLimit=" + std::string(limit) + " is not a percentage from " +
                                std::to_string(fchost::kMinInkLimit) + " to " +
                                std::to_string(fchost::kMaxInkLimit));
        colour.inkLimit = int(percent);
    }
    if (const char *media = cupsGetOption("MediaType", numOptions, options))
        colour.media = fchost::parseMedia(media).value_or(fchost::Media::Auto);
    return colour;
}

} // namespace fccups
