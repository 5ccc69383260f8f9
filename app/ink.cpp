// ink.cpp - ink level estimates per printer.
#include "ink.h"

#include "fchost.h"

#include <charconv>
#include <sstream>

namespace fcapp {

namespace {
// Counts the dots each printer has used per ink, turns them into levels and keeps them as text
// lines that can be read back. Every access to the map holds the mutex. Adding, refilling and
// forgetting release it before notifying the listener, since a listener that called back into the
// book, say for its state lines, would otherwise deadlock.
constexpr const char *kStateKey = "FCInkUsed";
}

fchost::Cartridge hostCartridge(Cartridge c)
{
    switch (c) {
    case Cartridge::Color: return fchost::Cartridge::Colour;
    case Cartridge::Color2: return fchost::Cartridge::Light;
    case Cartridge::Black: break;
    }
    return fchost::Cartridge::Black;
}

void InkBook::addDots(int printerId, int planes, const uint64_t *dots)
{
    fchost::InkReport report;
    report.planes = planes;
    for (int p = 0; p < planes && p < 6; ++p)
        report.dots[p] = dots[p];
    {
        std::lock_guard lock(mutex_);
        used_[printerId].add(report);
    }
    changed();
}

std::array<uint64_t, kInks> InkBook::used(int printerId) const
{
    std::lock_guard lock(mutex_);
    std::array<uint64_t, kInks> out{};
    auto it = used_.find(printerId);
    // A printer without an entry reads as zeros, and the lookup adds none.
    if (it != used_.end())
        for (int i = 0; i < kInks; ++i)
            out[size_t(i)] = it->second.used[i];
    return out;
}

std::array<int, kInks> InkBook::levels(int printerId) const
{
    // used() takes the lock and returns a copy, so holding the lock here as well would deadlock.
    const auto u = used(printerId);
    std::array<int, kInks> out{};
    for (int i = 0; i < kInks; ++i)
        out[size_t(i)] = fchost::inkLevel(u[size_t(i)], fchost::kInkCapacityDots[i]);
    return out;
}

void InkBook::refill(int printerId, Cartridge c)
{
    {
        std::lock_guard lock(mutex_);
        used_[printerId].refill(hostCartridge(c));
    }
    changed();
}

void InkBook::forget(int printerId)
{
    {
        std::lock_guard lock(mutex_);
        used_.erase(printerId);
    }
    changed();
}

bool InkBook::isStateLine(const std::string &line)
{
    const std::string key = std::string(kStateKey) + " ";
    return line.compare(0, key.size(), key) == 0;
}

bool InkBook::readStateLine(const std::string &line)
{
    if (!isStateLine(line))
        return false;
    // The pointer starts at the space after the key. from_chars does not skip blanks, so field
    // does; from_chars also rejects overflow and, for the unsigned counts, a minus sign.
    const char *p = line.data() + std::char_traits<char>::length(kStateKey);
    const char *end = line.data() + line.size();
    auto field = [&](auto &value) {
        while (p < end && *p == ' ')
            ++p;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || next == p)
            return false;
        p = next;
        return true;
    };
    int id = 0;
    fchost::InkCounts counts;
    if (!field(id) || id <= 0)
        return false;
    for (uint64_t &u : counts.used)
        if (!field(u) || u > fchost::kMaxInkDots)
            return false;
    if (p != end)
        return false;
    // Reached only once the whole line has parsed, so a bad line leaves the map untouched. A
    // second line for the same printer replaces the first, and the listener is not called.
    std::lock_guard lock(mutex_);
    used_[id] = counts;
    return true;
}

std::vector<std::string> InkBook::stateLines() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[id, counts] : used_) {
        std::ostringstream line;
        line << kStateKey << ' ' << id;
        for (uint64_t u : counts.used)
            line << ' ' << u;
        out.push_back(line.str());
    }
    return out;
}

InkBook &inkBook()
{
    static InkBook book;
    return book;
}

} // namespace fcapp
