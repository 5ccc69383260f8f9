// infer - what a stream says about the job that made it: planes, quality,
// data mode and left margin.
#include "fcdecode.h"

#include <algorithm>

namespace fcdecode {
namespace {

// Evidence gathered over the whole job, not page by page. Flags are only ever set, so the order of
// the swaths that set them does not matter to decidePlanes.
struct Seen {
    bool colour = false;
    bool black56 = false;      // a black swath of 7 bytes a column: one plane, data mode 2
    bool black48mode2 = false; // a black swath of 6 bytes in data mode 2: four planes
    bool black48mode3 = false; // a black swath of 6 bytes in data mode 3: one or four planes
    bool colourPair = false;   // two colour swaths at one paper position: six planes
};

// Walks the commands once, filling the per-page lists in facts and returning the job-wide
// evidence. The three lists grow together in newPage, so one index means the same page in each.
Seen scan(const std::vector<Command> &commands, JobFacts &facts)
{
    Seen seen;
    bool lastWasColour = false;
    auto newPage = [&](uint8_t digit) {
        // Placeholders until the page's first swath: -1 is an unknown quality and 0 an unknown
        // data mode. The margin is stored for depth 1 and scaled later.
        facts.qualities.push_back(-1);
        facts.dataModes.push_back(0);
        facts.marginColumns.push_back(digit == '1' ? 65 : 0);
        lastWasColour = false;
    };
    for (const Command &c : commands) {
        if (c.kind == Kind::PageStart)
            newPage(c.feedDigit);
        if (c.kind != Kind::Swath) {
            // Moving the paper or starting a page ends a possible colour pair. Other commands,
            // such as those for the carrier, leave the paper where it is and so keep it open.
            if (c.kind == Kind::PaperAdvance || c.kind == Kind::PageStart)
                lastWasColour = false;
            continue;
        }
        // A stream may begin with a swath and no page-start. It is then treated as a page with
        // feed digit '1', and the back() calls below have an element to work on.
        if (facts.qualities.empty())
            newPage('1');
        const SwathHeader &h = c.swath;
        facts.hasSwaths = true;
        // Data mode 0 marks a page without swaths so far, so this runs once per page and its first
        // swath decides. It also keeps the margin from being multiplied twice: 65 columns become
        // 130 at depth 2.
        if (facts.dataModes.back() == 0) {
            facts.dataModes.back() = h.dataDepth == 2 ? 3 : 2;
            // The header cannot tell all levels apart: draft gives 0, depth 2 gives 4, and 2
            // stands for whatever remains. summary() spells that out.
            facts.qualities.back() = h.draft ? 0 : h.dataDepth == 2 ? 4 : 2;
            facts.marginColumns.back() *= h.dataDepth;
        }
        if (h.black) {
            seen.black56 |= h.bytesPerColumn == 7;
            seen.black48mode2 |= h.bytesPerColumn == 6 && h.dataDepth == 1;
            seen.black48mode3 |= h.bytesPerColumn == 6 && h.dataDepth == 2;
            // Black between two colour swaths breaks the pair, even at the same paper position.
            lastWasColour = false;
        } else {
            // Must read the flag before it is set below, or a single colour swath would count as a
            // pair.
            seen.colourPair |= lastWasColour;
            seen.colour = true;
            lastWasColour = true;
        }
    }
    return seen;
}

// Turns the evidence into the taken plane count, the other counts that fit as well, and a reason
// for the report. Needs hasSwaths, so scan has to run first.
void decidePlanes(const Seen &s, JobFacts &f)
{
    const bool black = s.black56 || s.black48mode2 || s.black48mode3;
    f.alsoPlanes.clear();
    if (!f.hasSwaths) {
        f.planes = 4;
        f.alsoPlanes = {1, 3, 6};
        f.planesReason = "no swaths: any plane count fits, 4 taken";
    } else if (s.colour && black) {
        f.planes = 4;
        // 56-nozzle black belongs to a one-plane job and a colour pair to a six-plane job, so
        // neither agrees with colour and black together. Four is still reported, with the conflict
        // flagged.
        f.contradicts = s.black56 || s.colourPair;
        f.planesReason = f.contradicts ? "colour and black swaths, but also swaths that fit "
                                         "no four-plane job"
                                       : "colour and black swaths";
    } else if (black) {
        // One plane prints data mode 2 with 7 bytes a column, four planes with 6, so both in one
        // job conflict. The 7-byte swath then wins, being tested first. Black in data mode 3 fits
        // either count and raises no conflict.
        f.contradicts = s.black56 && s.black48mode2;
        if (s.black56) {
            f.planes = 1;
            f.planesReason = "black swaths of 56 nozzles";
        } else if (s.black48mode2) {
            f.planes = 4;
            f.planesReason = "black swaths of 48 nozzles in data mode 2, no colour ink";
        } else {
            f.planes = 1;
            f.alsoPlanes = {4};
            f.planesReason = "black swaths only, of 48 nozzles in data mode 3: 1 plane, or 4 "
                             "with no colour ink";
        }
    } else if (s.colourPair) {
        f.planes = 6;
        f.planesReason = "two colour swaths at one paper position (one per colour group)";
    } else {
        f.planes = 3;
        f.alsoPlanes = {6};
        f.planesReason = "colour swaths, never two at one paper position: 3 planes, or 6 whose "
                         "groups never print together";
    }
}

// Lists each value once, in order of first appearance, and leaves out negatives: {2, 4, 2, -1, 0}
// gives "2, 4 and 0". With nothing left it returns unknown.
std::string joined(const std::vector<int> &values, const char *unknown)
{
    std::vector<int> distinct;
    for (int v : values)
        if (v >= 0 && std::find(distinct.begin(), distinct.end(), v) == distinct.end())
            distinct.push_back(v);
    if (distinct.empty())
        return unknown;
    std::string out;
    for (size_t i = 0; i < distinct.size(); ++i)
        out += (i == 0                     ? ""
                : i + 1 == distinct.size() ? " and "
                                           : ", ") +
               std::to_string(distinct[i]);
    return out;
}

} // namespace

bool JobFacts::fits(int planeCount) const
{
    return planeCount == planes ||
           std::find(alsoPlanes.begin(), alsoPlanes.end(), planeCount) != alsoPlanes.end();
}

std::string JobFacts::summary() const
{
    // Data mode 0 means unknown, but joined drops only negative values, so the zeros are taken out
    // here.
    std::vector<int> pageModes;
    for (int m : dataModes)
        if (m)
            pageModes.push_back(m);
    std::string quality = joined(qualities, "unknown");
    if (std::find(qualities.begin(), qualities.end(), 2) != qualities.end())
        quality += " (2: any level but 0 and 4)";
    return std::to_string(planes) + (planes == 1 ? " plane" : " planes") + " (" + planesReason +
           "); quality " + quality + "; data mode " + joined(pageModes, "unknown") +
           "; left margin " + joined(marginColumns, "none") + " columns";
}

JobFacts inferJob(const std::vector<Command> &commands)
{
    JobFacts facts;
    const Seen seen = scan(commands, facts);
    decidePlanes(seen, facts);
    return facts;
}

// Returns the number, counted from 1, of the last page if it is still open at the end, else 0.
// Page-start, swath, eject gives 0; one more page-start after that gives 2.
size_t unfinishedPage(const std::vector<Command> &commands)
{
    // Pages counted as reconstruct counts them: a page-start, or the first
    // advance or swath of a stream that has none.
    size_t pages = 0;
    bool open = false; // the current page has not been ejected since it began or was inked
    for (const Command &c : commands) {
        switch (c.kind) {
        case Kind::PageStart:
            ++pages;
            open = true;
            break;
        case Kind::PaperAdvance:
        case Kind::Swath:
            if (pages == 0)
                pages = 1;
            // An advance or swath after an eject reopens the same page, since only a page-start
            // raises the count once it is above 0.
            open = true;
            break;
        case Kind::Eject: open = false; break;
        default: break;
        }
    }
    return open ? pages : 0;
}

} // namespace fcdecode
