// ink.cpp - ink level estimates.
#include "ink.h"

#include <charconv>
#include <sstream>

namespace fcapp {

namespace {
constexpr const char *kStateKey = "FCInkUsed";
}

uint64_t capacityOf(int ink)
{
    return ink == Black ? kBlackCapacity : kColorCapacity;
}

const char *inkDescription(int ink)
{
    static const char *const names[kInks] = {
        "Black ink",       "Cyan ink",           "Magenta ink",       "Yellow ink",
        "Second cyan ink", "Second magenta ink", "Second yellow ink",
    };
    return ink >= 0 && ink < kInks ? names[ink] : "Ink";
}

int inkOfPlane(int planes, int plane)
{
    switch (planes) {
    case 1: return plane == 0 ? Black : -1;
    case 3: return plane >= 0 && plane < 3 ? Cyan + plane : -1;
    case 4: return plane == 3 ? Black : (plane >= 0 && plane < 3 ? Cyan + plane : -1);
    case 6: return plane >= 0 && plane < 6 ? Cyan + plane : -1;
    default: return -1;
    }
}

int levelOf(uint64_t used, uint64_t capacity)
{
    if (used >= capacity)
        return 0;
    return int((capacity - used) * 100 / capacity);
}

std::vector<int> inksOf(Cartridge c)
{
    switch (c) {
    case Cartridge::Black: return {Black};
    case Cartridge::Color: return {Cyan, Magenta, Yellow};
    case Cartridge::Color2: return {Cyan2, Magenta2, Yellow2};
    }
    return {};
}

void InkBook::addDots(int printerId, int planes, const uint64_t *dots)
{
    std::lock_guard lock(mutex_);
    auto &used = used_[printerId];
    for (int p = 0; p < planes && p < 6; ++p) {
        const int ink = inkOfPlane(planes, p);
        if (ink < 0)
            continue;
        const uint64_t room = UINT64_MAX - used[ink];
        used[ink] += dots[p] < room ? dots[p] : room;
    }
}

std::array<uint64_t, kInks> InkBook::used(int printerId) const
{
    std::lock_guard lock(mutex_);
    auto it = used_.find(printerId);
    return it == used_.end() ? std::array<uint64_t, kInks>{} : it->second;
}

std::array<int, kInks> InkBook::levels(int printerId) const
{
    const auto u = used(printerId);
    std::array<int, kInks> out{};
    for (int i = 0; i < kInks; ++i)
        out[i] = levelOf(u[i], capacityOf(i));
    return out;
}

void InkBook::refill(int printerId, Cartridge c)
{
    std::lock_guard lock(mutex_);
    auto &used = used_[printerId];
    for (int ink : inksOf(c))
        used[ink] = 0;
}

void InkBook::forget(int printerId)
{
    std::lock_guard lock(mutex_);
    used_.erase(printerId);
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
    std::array<uint64_t, kInks> used{};
    if (!field(id) || id <= 0)
        return false;
    for (auto &u : used)
        if (!field(u))
            return false;
    if (p != end)
        return false;
    std::lock_guard lock(mutex_);
    used_[id] = used;
    return true;
}

std::vector<std::string> InkBook::stateLines() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[id, used] : used_) {
        std::ostringstream line;
        line << kStateKey << ' ' << id;
        for (uint64_t u : used)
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
