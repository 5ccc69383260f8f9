// ink.h - estimated ink levels per printer, on the host library's ink model
// (fcink.h: the inks, their names and capacities), and their lines in the
// state file.
#ifndef FCAPP_INK_H
#define FCAPP_INK_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fcink.h"

namespace fcapp {

using fchost::Black;
using fchost::Cyan;
using fchost::inkDescription;
using fchost::kInks;
using fchost::LightCyan;
using fchost::LightMagenta;
using fchost::LightYellow;
using fchost::Magenta;
using fchost::Yellow;

// Which cartridge was replaced: black, colour, or the second colour
// cartridge (the light inks) in the black cartridge's place.
enum class Cartridge { Black, Color, Color2 };
fchost::Cartridge hostCartridge(Cartridge c);

// Dots used per ink, by printer id.  Thread-safe.
class InkBook {
  public:
    // Add the dots a page laid (planes as the job had them).
    void addDots(int printerId, int planes, const uint64_t *dots);
    std::array<uint64_t, kInks> used(int printerId) const;
    std::array<int, kInks> levels(int printerId) const;
    void refill(int printerId, Cartridge c);
    void forget(int printerId);

    // State file lines: "FCInkUsed <printer-id> <used per ink...>", the inks
    // in the host's order.
    static bool isStateLine(const std::string &line);
    // Parse one state line; false (nothing changed) for a malformed one.
    bool readStateLine(const std::string &line);
    std::vector<std::string> stateLines() const;

    // Called after each change of the counts, outside the book's lock
    // (the state writer's wake-up).
    void setListener(void (*listener)()) { listener_ = listener; }

  private:
    void changed() const
    {
        if (auto listener = listener_.load())
            listener();
    }

    std::atomic<void (*)()> listener_{nullptr};
    mutable std::mutex mutex_;
    std::map<int, fchost::InkCounts> used_;
};

InkBook &inkBook();

} // namespace fcapp

#endif // FCAPP_INK_H
