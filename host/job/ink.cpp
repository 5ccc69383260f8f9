// The ink model: inks, names, capacities, levels and the ledger file.
#include "fcink.h"

#include "fchost_job.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fchost {
namespace {

// Keeps count of the dots used per ink and stores the counts in a small text ledger shared between
// processes. Reports per plane are mapped to inks, added with a ceiling, and turned into
// percentages against a capacity. updateLedger is the way to change the file: it locks, loads,
// lets the caller's function alter the counts, and replaces the file in one step. Readers use
// loadLedger without the lock, and see either the old ledger or the new one.
constexpr const char *kMagic = "fc-ink-state 1";
constexpr size_t kMaxLedgerBytes = 4096;

// Indexed by ink number, so the order must match the ink enum. The keys are also the words in the
// ledger: changing one makes parseLedger refuse existing files.
const char *const kKeys[kInks] = {"black",      "cyan",          "magenta",     "yellow",
                                  "light-cyan", "light-magenta", "light-yellow"};
const char *const kDescriptions[kInks] = {
    "Black ink",      "Cyan ink",          "Magenta ink",      "Yellow ink",
    "Light cyan ink", "Light magenta ink", "Light yellow ink",
};

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // b is cut down before the addition, because a huge b could wrap the sum before the outer
    // limit saw it. The ceiling is the one parseLedger enforces, so a sum can be read back.
    return std::min(a + std::min(b, kMaxInkDots), kMaxInkDots);
}

// A file descriptor closed on every path.
struct Fd {
    // -1 means nothing is open. For the lock file in updateLedger, closing the descriptor also
    // releases the lock.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool readAll(int fd, std::string &text)
{
    // One byte more than the limit, so that a single read can show that the file is too long.
    char buf[kMaxLedgerBytes + 1];
    text.clear();
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, size_t(n));
        if (text.size() > kMaxLedgerBytes)
            return true; // too long: parseLedger refuses it
    }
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
        // write may take only part of the text; the next turn continues from the first byte not
        // yet written.
        done += size_t(n);
    }
    return true;
}

// Open a file that must be a regular file (no links, no devices, no FIFO
// to block on).
int openRegular(const std::string &path, int flags, std::string &why)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The check is made on the open descriptor, not the path, so the file examined is the file
    // used even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Write text to a temporary file beside path, flush it to disk and rename
// it over path.
bool writeReplacing(const std::string &path, const std::string &text, std::string &why)
{
    // The temporary file lies in the same directory because rename is atomic only within one file
    // system. mkstemp replaces the X's in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // mkstemp creates the file with mode 0600, so the mode is widened for other readers. The fsync
    // comes before the rename, so that the new name does not point to data not yet on disk.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        why = std::strerror(errno);
    // An error from close counts as a failed write, but does not overwrite an earlier reason in
    // why.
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

} // namespace

std::vector<int> inksOf(Cartridge c)
{
    switch (c) {
    case Cartridge::Black: return {Black};
    case Cartridge::Colour: return {Cyan, Magenta, Yellow};
    case Cartridge::Light: return {LightCyan, LightMagenta, LightYellow};
    }
    // Reached only for a value outside the enum. With no inks, refill changes nothing and
    // cartridgeLevel stays at 100.
    return {};
}

const char *inkKey(int ink)
{
    return ink >= 0 && ink < kInks ? kKeys[ink] : "?";
}

const char *inkDescription(int ink)
{
    return ink >= 0 && ink < kInks ? kDescriptions[ink] : "Ink";
}

int inkOfPlane(int planeCount, int plane)
{
    // Black is the last plane of four, not the first. With six planes, Cyan + plane relies on the
    // light inks following Yellow in the enum: plane 4 is light magenta. Anything else gives -1,
    // which callers must test before using it as an index.
    switch (planeCount) {
    case 1: return plane == 0 ? Black : -1;
    case 3: return plane >= 0 && plane < 3 ? Cyan + plane : -1;
    case 4: return plane == 3 ? Black : (plane >= 0 && plane < 3 ? Cyan + plane : -1);
    case 6: return plane >= 0 && plane < 6 ? Cyan + plane : -1;
    default: return -1;
    }
}

const char *inkName(int planeCount, int plane)
{
    return inkKey(inkOfPlane(planeCount, plane));
}

void InkCounts::add(const InkReport &report)
{
    for (int p = 0; p < report.planes && p < 6; ++p) {
        const int ink = inkOfPlane(report.planes, p);
        if (ink >= 0)
            used[ink] = saturatingAdd(used[ink], report.dots[p]);
    }
}

void InkCounts::add(const InkCounts &more)
{
    for (int i = 0; i < kInks; ++i)
        used[i] = saturatingAdd(used[i], more.used[i]);
}

void InkCounts::refill(Cartridge c)
{
    // The counts run upwards from a full cartridge, so a refill sets them to zero.
    for (int ink : inksOf(c))
        used[ink] = 0;
}

int inkLevel(uint64_t used, uint64_t capacity)
{
    // Also keeps the division below from dividing by zero and the unsigned subtraction from
    // wrapping.
    if (capacity == 0 || used >= capacity)
        return 0;
    // Rounded down: 250 used of 1000 gives 75, and 999 of 1000 gives 0 although a little ink is
    // left.
    return int((capacity - used) * 100 / capacity);
}

int cartridgeLevel(const InkCounts &counts, Cartridge c, uint64_t capacity)
{
    // The emptiest ink decides: levels of 80, 35 and 60 give 35. A capacity other than 0 applies
    // to every ink of the cartridge; 0 selects each ink's own from the table.
    int level = 100;
    for (int ink : inksOf(c))
        level = std::min(level,
                         inkLevel(counts.used[ink], capacity ? capacity : kInkCapacityDots[ink]));
    return level;
}

std::string describeInk(const InkCounts &counts)
{
    std::string text;
    for (int i = 0; i < kInks; ++i) {
        // Unused inks are left out here, while the version for an InkReport lists its planes even
        // at zero.
        if (!counts.used[i])
            continue;
        text += (text.empty() ? "" : ", ") + std::string(kKeys[i]) + " " +
                std::to_string(counts.used[i]);
    }
    return text.empty() ? "none" : text;
}

std::string describeInk(const InkReport &report)
{
    std::string text;
    for (int p = 0; p < report.planes && p < 6; ++p) {
        if (p)
            text += ", ";
        text += std::string(inkName(report.planes, p)) + " " + std::to_string(report.dots[p]);
    }
    return text;
}

std::string formatLedger(const InkCounts &counts)
{
    std::string text = std::string(kMagic) + "\n";
    // Zero counts are written too, since parseLedger refuses a ledger with an ink missing.
    for (int i = 0; i < kInks; ++i)
        text += std::string(kKeys[i]) + " " + std::to_string(counts.used[i]) + "\n";
    return text;
}

bool parseLedger(const std::string &text, InkCounts &counts)
{
    if (text.size() > kMaxLedgerBytes)
        return false;
    // Filled on the side and copied at the end, so counts is untouched when the text is refused.
    InkCounts fresh;
    bool seen[kInks] = {};
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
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
            if (key == kKeys[i])
                ink = i;
        // The digits test matters because strtoull would accept signs and leading spaces. Twenty
        // digits are enough for any 64-bit number, and a larger one makes strtoull return its
        // maximum. A repeated ink is refused as well.
        if (ink < 0 || seen[ink] || value.empty() || value.size() > 20 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const uint64_t v = std::strtoull(value.c_str(), nullptr, 10);
        if (v > kMaxInkDots)
            return false;
        fresh.used[ink] = v;
        seen[ink] = true;
    }
    for (bool s : seen)
        if (!s)
            return false;
    counts = fresh;
    return true;
}

bool loadLedger(const std::string &path, InkCounts &counts, std::string &why)
{
    counts = InkCounts{};
    why.clear();
    Fd f;
    f.fd = openRegular(path, O_RDONLY, why);
    if (f.fd < 0) {
        // A ledger that does not exist yet is no error: the result is false with an empty why and
        // zero counts, which updateLedger takes as a fresh start.
        if (errno == ENOENT)
            why.clear();
        return false;
    }
    std::string text;
    if (!readAll(f.fd, text) || !parseLedger(text, counts)) {
        counts = InkCounts{};
        why = "the file is damaged";
        return false;
    }
    return true;
}

bool updateLedger(const std::string &path, const std::function<void(InkCounts &)> &change,
                  InkCounts &now, std::string &why)
{
    why.clear();
    Fd lock;
    // The lock sits on a file of its own because the ledger is replaced by rename: a lock on the
    // old ledger would not hold back a process that opens the new one.
    lock.fd = openRegular(path + ".lock", O_RDWR | O_CREAT, why);
    if (lock.fd < 0)
        return false;
    int locked;
    while ((locked = ::flock(lock.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        why = std::strerror(errno);
        return false;
    }
    InkCounts counts;
    std::string problem;
    // A ledger that cannot be read does not stop the update. The count starts from zero, and why
    // carries a warning even though the function returns true.
    if (!loadLedger(path, counts, problem) && !problem.empty())
        why = problem + "; counting restarted";
    // Runs with the lock held, so change must not call updateLedger for the same path: the second
    // flock would wait for the first forever.
    change(counts);
    // A new file renamed over the old one: a writer killed part way leaves
    // the old ledger whole.
    if (!writeReplacing(path, formatLedger(counts), problem)) {
        why = problem;
        return false;
    }
    now = counts;
    return true;
}

} // namespace fchost
