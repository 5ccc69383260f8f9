// listing - one line per command, as text or as JSON.
#include "fcdecode.h"

#include <cstdio>
#include <map>

namespace fcdecode {
namespace {

// Short ink names of the planes: upper case the first cartridge and black,
// lower case the light inks of a six-plane job's second group.
const char *inkName(size_t planes, int p)
{
    // Plane p indexes these tables directly, so it must be below the plane count; planeRange()
    // yields only such numbers for the groups a job can have.
    static const char *const four[] = {"C", "M", "Y", "K"};
    static const char *const six[] = {"C", "M", "Y", "c", "m", "y"};
    // A one-plane job holds black alone, so p is ignored; going through the table would name its
    // plane 0 "C".
    if (planes == 1)
        return "K";
    // A three-plane job shares the four-plane table and stops at "Y".
    return planes == 6 ? six[p] : four[p];
}

// Black swaths carry group 3, which lands in the default branch together with any other number.
const char *groupName(int group)
{
    switch (group) {
    case 0: return "colour";
    case 1: return "second-colour";
    default: return "black";
    }
}

// Joins the command list with the placements made from it. It keeps references and pointers into
// both arguments, so they must outlive it and the swaths vector must not change meanwhile.
struct Lister {
    const std::vector<Command> &cmds;
    const Reconstruction &placed;
    // Keyed by index into cmds, not by swath number: advances, ejects and carrier commands also
    // take up indexes but have no placement.
    std::map<size_t, const SwathPlacement *> byCommand;
    size_t planes;

    Lister(const std::vector<Command> &c, const Reconstruction &r) : cmds(c), placed(r)
    {
        // The loop variable has to be a reference, because the address stored is that of the
        // element inside r.swaths; a copy would leave the map dangling.
        for (const SwathPlacement &s : r.swaths)
            byCommand[s.command] = &s;
        planes = static_cast<size_t>(r.planes);
    }

    // Null when the command was not placed. Reconstruction stops at its first error and keeps the
    // swaths placed until then, so later swaths are still listed, but with their header fields
    // alone.
    const SwathPlacement *placement(size_t i) const
    {
        const auto it = byCommand.find(i);
        return it == byCommand.end() ? nullptr : it->second;
    }

    // Planes a swath covers, given its group.
    static std::pair<int, int> planeRange(int group, size_t planes)
    {
        // The pairs are half open: {0, 3} stands for planes 0, 1 and 2.
        if (group == 0)
            return {0, 3};
        if (group == 1)
            return {3, 6};
        // Black is plane 3 in a four-plane job and plane 0 in a one-plane job; Builder::groupOf()
        // rejects black swaths for the other plane counts.
        return planes == 4 ? std::pair{3, 4} : std::pair{0, 1};
    }
};

std::string format(const char *fmt, auto... args)
{
    // Output past 255 characters is cut off without notice, so text of open length, such as the
    // summary or planesReason, is joined as strings instead. The arguments go through C varargs:
    // each must match its conversion exactly, hence the casts to long long at the callers.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

size_t openSwaths(const Reconstruction &placed)
{
    size_t n = 0;
    // groupOpen adds 1 when set and 0 when not.
    for (const SwathPlacement &s : placed.swaths)
        n += s.groupOpen;
    return n;
}

// "# " lines: what the stream was read as.
std::string factsText(const JobFacts &f, const Reconstruction &placed)
{
    std::string out = "# read as " + f.summary() + "\n";
    // With alsoPlanes {3, 6} this gives "# also fits 3, 6 planes (--planes chooses)"; the first
    // number is led by a space, later ones by a comma.
    if (!f.alsoPlanes.empty()) {
        out += "# also fits";
        for (size_t i = 0; i < f.alsoPlanes.size(); ++i)
            out += (i ? ", " : " ") + std::to_string(f.alsoPlanes[i]);
        out += " planes (--planes chooses)\n";
    }
    if (f.contradicts)
        out += "# the swaths fit no single plane count\n";
    out += "# top and left offsets: not in the stream (--top and --left give them, else rows "
           "count from the page's start and columns from its left margin)\n";
    // The count is also the condition, so a job without open swaths gets no such line.
    if (const size_t open = openSwaths(placed))
        out += "# " + std::to_string(open) +
               " colour swath(s) alone at their paper position: the stream does not say which "
               "colour group; read as marked (\"open\")\n";
    return out;
}

std::string factsJson(const JobFacts &f, const Reconstruction &placed)
{
    // Holds the bare numbers; the brackets are added in the final expression, so an empty list
    // comes out as [].
    std::string also;
    for (size_t i = 0; i < f.alsoPlanes.size(); ++i)
        also += (i ? ", " : "") + std::to_string(f.alsoPlanes[i]);
    std::string pages;
    // The three vectors run in step, one entry per page: dataModes and marginColumns must be at
    // least as long as qualities.
    for (size_t i = 0; i < f.qualities.size(); ++i)
        pages += format("%s{\"quality\": %d, \"dataMode\": %d, \"marginColumns\": %d}",
                        i ? ", " : "", f.qualities[i], f.dataModes[i], f.marginColumns[i]);
    // Ends in a comma because listJson() puts the "commands" member right after it.
    return "  \"job\": {\"planes\": " + std::to_string(f.planes) + ", \"alsoPlanes\": [" + also +
           "], \"planesReason\": \"" + f.planesReason +
           "\", \"contradicts\": " + (f.contradicts ? "true" : "false") +
           ", \"openGroupSwaths\": " + std::to_string(openSwaths(placed)) + ", \"pages\": [" +
           pages + "]},\n";
}

} // namespace

// Without facts the leading "# " lines are left out and the output starts with the first command.
// The loop index is the command index, which is what ties a swath to its placement.
std::string listText(const std::vector<Command> &commands, const Reconstruction &placed,
                     const JobFacts *facts)
{
    Lister l(commands, placed);
    std::string out = facts ? factsText(*facts, placed) : "";
    // Running paper position, reset at a page start and changed by advances in the same way as
    // Builder's position_, so the totals shown agree with the swaths' paperPosition.
    int64_t total = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command &c = commands[i];
        out += format("%8zu  ", c.offset);
        switch (c.kind) {
        case Kind::PageStart:
            total = 0;
            // Digit '1' is the case in which Builder::placeSwath() adds a left margin of 65 *
            // depth columns to the page's origin.
            out += format("page-start '%c' (%s)\n", c.feedDigit,
                          c.feedDigit == '1' ? "feedFlag 0, left margin" : "feedFlag set");
            break;
        case Kind::PaperAdvance:
            total += c.advance;
            out +=
                format("advance %d rows, total %lld\n", c.advance, static_cast<long long>(total));
            break;
        case Kind::Eject: out += "eject\n"; break;
        case Kind::CarrierInstall: out += "carrier to cartridge installation\n"; break;
        case Kind::CarrierHome: out += "carrier home\n"; break;
        case Kind::Swath: {
            const SwathHeader &h = c.swath;
            out += format("swath pen %s, depth %d, %s, %d bytes/column, columns %u..%u (%u)",
                          h.black ? "black" : "colour", h.dataDepth, h.draft ? "draft" : "quality",
                          h.bytesPerColumn, h.firstColumn, h.lastColumn, h.columns);
            // The header line is still open here; the placement is appended to it when there is
            // one, and the newline follows either way.
            if (const SwathPlacement *s = l.placement(i)) {
                out += format(", %s group%s, dots", groupName(s->group),
                              s->groupOpen ? " (open)" : "");
                // dots is indexed by plane number within the job, not within the group: a
                // second-colour swath prints dots[3] to dots[5] as c, m and y.
                const auto [from, to] = Lister::planeRange(s->group, l.planes);
                for (int p = from; p < to; ++p)
                    out += format(" %s=%u", inkName(l.planes, p), s->dots[static_cast<size_t>(p)]);
            }
            out += "\n";
            break;
        }
        }
    }
    return out;
}

// Gives the same walk as listText() as one JSON object; without facts the "job" member is absent,
// not null.
std::string listJson(const std::vector<Command> &commands, const Reconstruction &placed,
                     const JobFacts *facts)
{
    Lister l(commands, placed);
    std::string out = "{\n" + (facts ? factsJson(*facts, placed) : "") + "  \"commands\": [\n";
    int64_t total = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command &c = commands[i];
        // Opens the command's object. Each case has to close it itself; the swath case does so
        // last, after its optional members.
        out += format("    {\"offset\": %zu, ", c.offset);
        switch (c.kind) {
        case Kind::PageStart:
            total = 0;
            out += format("\"command\": \"page-start\", \"digit\": \"%c\"}", c.feedDigit);
            break;
        case Kind::PaperAdvance:
            total += c.advance;
            out += format("\"command\": \"advance\", \"rows\": %d, \"total\": %lld}", c.advance,
                          static_cast<long long>(total));
            break;
        case Kind::Eject: out += "\"command\": \"eject\"}"; break;
        case Kind::CarrierInstall: out += "\"command\": \"carrier-install\"}"; break;
        case Kind::CarrierHome: out += "\"command\": \"carrier-home\"}"; break;
        case Kind::Swath: {
            const SwathHeader &h = c.swath;
            out += format("\"command\": \"swath\", \"length\": %u, \"pen\": \"%s\", \"depth\": %d, "
                          "\"draft\": %d, \"bytesPerColumn\": %d, \"firstColumn\": %u, "
                          "\"lastColumn\": %u, \"columns\": %u",
                          h.recordLength, h.black ? "black" : "colour", h.dataDepth, h.draft,
                          h.bytesPerColumn, h.firstColumn, h.lastColumn, h.columns);
            // A swath without a placement lacks the "group", "groupOpen", "baseRow" and "dots"
            // members altogether, so a reader must treat them as optional.
            if (const SwathPlacement *s = l.placement(i)) {
                out += format(", \"group\": \"%s\", \"groupOpen\": %s, \"baseRow\": %lld, "
                              "\"dots\": {",
                              groupName(s->group), s->groupOpen ? "true" : "false",
                              static_cast<long long>(s->baseRow));
                // The keys are plane numbers rather than ink names: a second-colour swath gives
                // "3", "4" and "5".
                const auto [from, to] = Lister::planeRange(s->group, l.planes);
                for (int p = from; p < to; ++p)
                    out += format("%s\"%d\": %u", p == from ? "" : ", ", p,
                                  s->dots[static_cast<size_t>(p)]);
                out += "}";
            }
            out += "}";
            break;
        }
        }
        // JSON allows no comma after the last element, so the final command gets a bare newline.
        out += i + 1 < commands.size() ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

} // namespace fcdecode
