/*
 * fcink.h - the inks of the two-cartridge inkjet and the estimate of what
 * is left of them.
 *
 * The carrier holds a black cartridge or a second colour cartridge beside
 * the colour cartridge.  The second colour cartridge holds the light inks:
 * six-plane jobs print planes 3-5 with light cyan, light magenta and light
 * yellow.  Every front end counts ink through this one model: one list of
 * inks, one name for each, one capacity table and one ledger format.
 *
 * Ledger: the dots laid per ink since the cartridges were last installed, as
 * text, one line per ink after a magic line:
 *
 *     fc-ink-state 1
 *     black 120
 *     cyan 0
 *     ...           (every ink exactly once, each line ends with a newline)
 *
 * A ledger file is changed only by read-modify-write under an exclusive
 * flock on a lock file beside it (NAME.lock), so several writers of one
 * ledger (two filters on one queue) add up instead of overwriting each
 * other; the new text is written to a temporary file and renamed over the
 * ledger, so a writer killed part way leaves the old ledger whole.
 */
#ifndef FCINK_H
#define FCINK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fchost {

struct InkReport;

/* Every ink the printer can hold. */
enum Ink { Black, Cyan, Magenta, Yellow, LightCyan, LightMagenta, LightYellow, kInks };

/* Cartridges: black (Black), colour (Cyan..Yellow), light (LightCyan..). */
enum class Cartridge { Black, Colour, Light };
constexpr int kCartridges = 3;
std::vector<int> inksOf(Cartridge c);

/* "black", "cyan", ..., "light-yellow": the ledger's keys and the names in
 * reports; "?" for a number that is no ink. */
const char *inkKey(int ink);
/* "Black ink", ..., "Light yellow ink", for people. */
const char *inkDescription(int ink);
/* Ink that plane p of a planeCount job prints with (plane order: black;
 * cyan magenta yellow; those and black; those and the light three); -1 for
 * a plane the job does not have. */
int inkOfPlane(int planeCount, int plane);

/* Dots a full cartridge lays of each of its inks (estimates). */
constexpr uint64_t kInkCapacityDots[kInks] = {
    400'000'000, 400'000'000, 400'000'000, 400'000'000, 400'000'000, 400'000'000, 400'000'000,
};
/* More dots than any cartridge holds: a larger count is a damaged ledger. */
constexpr uint64_t kMaxInkDots = uint64_t{1} << 50;

/* Dots laid per ink. */
struct InkCounts {
    uint64_t used[kInks] = {};

    /* Add the dots of a report (planes as the job had them), saturating. */
    void add(const InkReport &report);
    void add(const InkCounts &more);
    /* Forget the inks of a cartridge just installed. */
    void refill(Cartridge c);
    bool operator==(const InkCounts &) const = default;
};

/* Percent left of ink with used dots at capacity dots, rounded down (100
 * only while unused). */
int inkLevel(uint64_t used, uint64_t capacity);
/* Percent left of a cartridge: that of its emptiest ink, at capacity dots
 * per ink (0: the capacity table). */
int cartridgeLevel(const InkCounts &counts, Cartridge c, uint64_t capacity = 0);

/* "black 120, cyan 0, ..." for the inks with dots, "none" when none has. */
std::string describeInk(const InkCounts &counts);
/* The planes of a report: "cyan 120, magenta 0, ...". */
std::string describeInk(const InkReport &report);

/* The ledger text of counts, and its reading: false for anything but a
 * whole, well-formed ledger (counts then unchanged). */
std::string formatLedger(const InkCounts &counts);
bool parseLedger(const std::string &text, InkCounts &counts);

/* Ledger files.  loadLedger: true when read; false leaves counts zero and
 * sets why ("" when the file does not exist yet, else what is wrong).
 * updateLedger: under the ledger's lock, read it (a missing or damaged one
 * counts from zero; damage is noted in why), let change alter the counts
 * and write them back, flushed to disk; now gets the result.  False with
 * why when the lock or the file cannot be had or written.  Anything but a
 * regular file (a symbolic link, a device) is refused. */
bool loadLedger(const std::string &path, InkCounts &counts, std::string &why);
bool updateLedger(const std::string &path, const std::function<void(InkCounts &)> &change,
                  InkCounts &now, std::string &why);

} // namespace fchost

#endif // FCINK_H
