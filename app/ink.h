// ink.h - estimated ink levels from the formatter's dot counts, per printer,
// and their lines in the state file.
#ifndef FCAPP_INK_H
#define FCAPP_INK_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fcapp {

// Inks the carrier can hold: the black cartridge, the colour cartridge and a
// second colour cartridge in the black cartridge's place.
enum Ink { Black, Cyan, Magenta, Yellow, Cyan2, Magenta2, Yellow2, kInks };

// Dots a full cartridge lays of each of its inks (estimates).
constexpr uint64_t kBlackCapacity = 400'000'000;
constexpr uint64_t kColorCapacity = 150'000'000;
uint64_t capacityOf(int ink);
const char *inkDescription(int ink);

// Ink that plane p of a planes-plane job draws from (host plane order:
// black; cyan magenta yellow; cyan magenta yellow black; two groups of
// cyan magenta yellow).  -1 for a plane that does not exist.
int inkOfPlane(int planes, int plane);

// Percentage left, rounded down (a cartridge shows 100 only while unused).
int levelOf(uint64_t used, uint64_t capacity);

// Which inks one cartridge holds.
enum class Cartridge { Black, Color, Color2 };
std::vector<int> inksOf(Cartridge c);

// Dots used per ink, by printer id.  Thread-safe.
class InkBook {
  public:
    void addDots(int printerId, int planes, const uint64_t *dots);
    std::array<uint64_t, kInks> used(int printerId) const;
    std::array<int, kInks> levels(int printerId) const;
    void refill(int printerId, Cartridge c);
    void forget(int printerId);

    // State file lines: "FCInkUsed <printer-id> <used per ink...>".
    static bool isStateLine(const std::string &line);
    // Parse one state line; false (nothing changed) for a malformed one.
    bool readStateLine(const std::string &line);
    std::vector<std::string> stateLines() const;

  private:
    mutable std::mutex mutex_;
    std::map<int, std::array<uint64_t, kInks>> used_;
};

InkBook &inkBook();

} // namespace fcapp

#endif // FCAPP_INK_H
