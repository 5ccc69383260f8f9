// fcdecode.h - read a printer command stream back: parse it into commands,
// rebuild the planes the printer would lay, paint them, and compare them with
// the planes the host sent.
//
// Coordinates.  A reconstructed plane is a bitmap in raster coordinates: y is
// the raster row the host passed to FCOutputStrip, x the bit of the strip row
// (x = printer column - originColumn).  In data mode 2 one bit is one pixel
// and one printer column; in data mode 3 a host pixel k is the two bits
// 2k and 2k + 1, so the bitmap has two printer columns per host pixel and is
// exactly as wide as the strip rows (8 * bytesPerRow).
//
// Nothing here reads past the buffers it is given, whatever the bytes.
//
// Errors: a function that fails throws Error (fchost::Error, fcerror.h),
// whose message names the file.  parse() and reconstruct() do not throw for
// a stream at fault: their result keeps what was read before the fault and
// the fault itself, as an Error with the stream offset it is about.
#ifndef FCDECODE_H
#define FCDECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fc_limits.h"
#include "fcerror.h"
#include "fcoutput.h"

namespace fcdecode {

// What went wrong, and where: offset() is the byte offset in the stream of
// the command at fault (or of the byte the stream ends on).
using Error = fchost::Error;

enum class Kind : uint8_t {
    PaperAdvance,   // ESC * 3 hi lo
    Swath,          // ESC * 4 ...
    CarrierInstall, // ESC * 5 0
    CarrierHome,    // ESC * 5 1
    Eject,          // ESC * 7 'e'
    PageStart,      // ESC * 7 's' digit
};

// The fields of a swath record's 26-byte header, as sent.
struct SwathHeader {
    uint16_t recordLength = 0;  // bytes 3-4, header included
    uint8_t draft = 0;          // byte 5: 1 when the page's qualityLevel is 0
    uint8_t dataDepth = 1;      // byte 6: printer columns per pixel, 1 or 2
    uint8_t quality = 0;        // byte 7: the complement of draft
    uint8_t black = 0;          // byte 8: 1 for the black cartridge
    uint8_t bytesPerColumn = 6; // byte 9: 6 or 7
    uint16_t columns = 0;       // bytes 11-12
    uint16_t firstColumn = 0;   // bytes 13-14: printer column of data column 0
    uint16_t lastColumn = 0;    // bytes 15-16
};

struct Command {
    Kind kind = Kind::Eject;
    size_t offset = 0;         // byte offset of the command's ESC
    size_t length = 0;         // bytes of the whole command
    int16_t advance = 0;       // PaperAdvance: rows, as the printer reads them (signed)
    uint8_t feedDigit = 0;     // PageStart: '1' (feedFlag 0) or '0' (feedFlag non-zero)
    SwathHeader swath;         // Swath only
    std::vector<uint8_t> data; // Swath only: columns * bytesPerColumn bytes of column data
};

struct Parsed {
    std::vector<Command> commands; // every command read before the error, if any
    std::optional<Error> error;
    bool ok() const { return !error.has_value(); }
};

// Split a stream into commands and check every one of them.  Stops at the
// first malformed command: unknown class or letter, truncated command, record
// length past the end, wrong header constants, contradicting column fields.
Parsed parse(std::span<const uint8_t> bytes);

// The job geometry the stream does not carry; names and defaults as
// fcformat's options.
struct Geometry {
    int planes = 4; // 1, 3, 4 or 6
    int top = 0;    // topOffset: rows of paper advance before the first swath
    int left = 0;   // leftOffset: printer column of the first pixel, before the margin
    // Largest page reconstructed, in dots per plane.  A bigger raster is
    // rebuilt as its inked area alone (Page::top, Page::left); an inked area
    // bigger than this too is an error.
    size_t maxDotsPerPlane = size_t{1} << 27;
    // Lay the dots into planes; false places the swaths alone (a listing
    // needs no planes, and then no page is too large).
    bool rebuild = true;
    // Colour group (0 or 1) of six-plane swaths whose group the stream leaves
    // open, by command index; those not named are read as the first group.
    std::map<size_t, int> openGroups{};
};

// What the stream itself says about the job that made it.  The plane count
// follows from the swath headers (pen byte, bytes per column) and from the
// swaths that share a paper position: a one-plane job's black swaths carry 56
// nozzles (7 bytes) in data mode 2, a four-plane job has colour and black
// swaths, and only a six-plane job sends two colour swaths, one per group, at
// one paper position.
struct JobFacts {
    int planes = 4;              // the count the stream is read with
    std::vector<int> alsoPlanes; // other counts the stream fits as well
    std::string planesReason;    // how the count was found, for the listing
    bool hasSwaths = false;
    bool contradicts = false;        // the swaths fit no single plane count
    std::vector<int> qualities;      // per page: 0, 2 (any level but 0 and 4), 4; -1 no swath
    std::vector<int> dataModes;      // per page: 2 or 3; 0 no swath
    std::vector<int> marginColumns;  // per page: 65 * depth, or 0 after a page-start '0'
    bool fits(int planeCount) const; // planes or one of alsoPlanes
    std::string summary() const;     // one line: planes, quality, data mode, margin
};
JobFacts inferJob(const std::vector<Command> &commands);

// Does the stream end inside a page: a page started, or paper advanced or
// swaths sent, after the last eject?  (A stream cut short between commands
// parses cleanly; this is how it shows.)  The 1-based number of that page,
// or 0 when the stream ends with its pages ejected.
size_t unfinishedPage(const std::vector<Command> &commands);

// Per-dot fire counts of one plane, from the page's top and left (0 and 0
// but for a page rebuilt as its inked area): 0 not fired, 1 laid once, 2 or more
// fired more than once (saturating at 255).
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> fires; // row-major, width * height
    uint8_t at(int x, int y) const { return fires[static_cast<size_t>(y) * width + x]; }
};

// One swath as the reconstruction placed it.
struct SwathPlacement {
    size_t command = 0;             // index into the parsed commands
    int page = 0;                   // index into Reconstruction::pages
    int64_t paperPosition = 0;      // running total of paper advance at this swath
    int64_t baseRow = 0;            // raster row under the last nozzle of a lag-0 plane
    int group = 0;                  // 0 colour, 1 second colour, 3 black
    bool groupOpen = false;         // six planes, alone at its paper position: group 0 or 1
    std::array<uint32_t, 6> dots{}; // dots per plane number
};

struct Page {
    uint8_t feedDigit = '1';           // digit of the page-start command
    int dataDepth = 1;                 // from the swath headers; 1 when the page has none
    int originColumn = 0;              // printer column of bit 0 of a raster row
    int width = 0;                     // bits per plane row: of the raster the swaths cover,
    int height = 0;                    // and its rows (or of the inked area alone)
    int top = 0;                       // raster row of the planes' row 0
    int left = 0;                      // raster column of the planes' column 0
    std::vector<Plane> planes;         // Geometry::planes planes of width x height
    std::array<uint64_t, 6> offPage{}; // dots that fell left of or above the raster
};

struct Reconstruction {
    int planes = 4; // Geometry::planes
    std::vector<Page> pages;
    std::vector<SwathPlacement> swaths;
    std::optional<Error> error; // a stream that does not fit the geometry
    bool ok() const { return !error.has_value(); }
};

// Lay every fired nozzle of every swath at its raster row and column.
Reconstruction reconstruct(const std::vector<Command> &commands, const Geometry &geometry);

// A one-bit image, one byte per pixel (0 or 1), row-major.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
    uint8_t at(int x, int y) const { return bits[static_cast<size_t>(y) * width + x]; }
};

// The dots of a plane (fired at least once) as a bitmap.
Bitmap planeBitmap(const Plane &plane);

// The swaths whose colour group the stream leaves open, each read as the
// group whose planes in expected (page by page, every plane of the job) it
// matches better: geometry.openGroups filled in.  Counts what was decided.
struct GroupChoice {
    size_t open = 0;   // swaths whose group the stream leaves open
    size_t second = 0; // of those, read as the second group
    size_t tied = 0;   // of those, matching both groups equally (read as the first)
};
GroupChoice chooseOpenGroups(const std::vector<Command> &commands, Geometry &geometry,
                             const std::vector<std::vector<Bitmap>> &expected);
// The same with the host's planes behind a test: does plane p of page n
// (from 0) have a dot at raster column x, row y?
using DotTest = std::function<bool(size_t page, int plane, int64_t x, int64_t y)>;
GroupChoice chooseOpenGroups(const std::vector<Command> &commands, Geometry &geometry,
                             const DotTest &expected);

// The top and left offsets that put the dots rebuilt with geometry (whose
// top and left should be 0: paper coordinates) over the expected planes:
// the distance between the topmost and leftmost dots of both.  nullopt when
// either has no dot or the rebuilt dots lie above or left of the expected.
struct Offsets {
    int top = 0;
    int left = 0;
};
std::optional<Offsets> alignOffsets(const Reconstruction &placed,
                                    const std::vector<std::vector<Bitmap>> &expected);

// Plain (P1) or raw (P4) PBM; 1 is ink.  Both throw Error naming path.
Bitmap readPbm(const std::string &path);
void writePbm(const std::string &path, const Bitmap &bitmap);

// Paint a page's inks subtractively on white: planes by planeCount as
// 1 black; 3 cyan, magenta, yellow; 4 cyan, magenta, yellow, black;
// 6 cyan, magenta, yellow, then light cyan, light magenta, light yellow.
// Returns width * height * 3 bytes of RGB.
std::vector<uint8_t> renderRgb(const Page &page);
// renderRgb written as PNG (fcoutput.h) to path, or onto out for the
// caller to commit; throw Error.
void writePagePng(const std::string &path, const Page &page);
void writePagePng(fchost::OutputFile &out, const Page &page);

// Name of an output file for page index i of n: the path itself when n is 1,
// else "NAME-<i+1>.EXT" ("page.png" -> "page-1.png").
std::string pagePath(const std::string &path, size_t i, size_t n);
// The names of n pictures for path, as pagePath gives them.  Throws Error
// when n is more than one and path is written in place (standard output, a
// device or a FIFO): it takes one picture, and names beside it would be
// files next to a device node.
std::vector<std::string> picturePaths(const std::string &path, size_t n);

// A reconstructed plane against the plane the host sent.
struct PlaneCheck {
    uint64_t expected = 0; // dots in the host's plane
    uint64_t printed = 0;  // dots fired at least once
    uint64_t missing = 0;  // expected, never fired
    uint64_t extra = 0;    // fired, not expected (off-page dots included)
    uint64_t twice = 0;    // fired more than once
    bool exact() const { return missing == 0 && extra == 0 && twice == 0; }
};
PlaneCheck checkPlane(const Page &page, int plane, const Bitmap &expected);

// The command listing, one line per command ("--list"), or as JSON (an
// object: "job" with the facts when given, "commands" the list).  With facts
// the text starts with "# " lines saying what the stream was read as.
std::string listText(const std::vector<Command> &commands, const Reconstruction &placed,
                     const JobFacts *facts = nullptr);
std::string listJson(const std::vector<Command> &commands, const Reconstruction &placed,
                     const JobFacts *facts = nullptr);

// Read a whole file ("-": standard input), of at most maxBytes.  A
// directory, a file that cannot be opened or read, or one longer than
// maxBytes throws Error "PATH: why".
std::vector<uint8_t> readFile(const std::string &path, uint64_t maxBytes = uint64_t{1} << 31);

// The longest stream one page can make: every paper row a swath position
// (the page's rows, its top offset and the head's reach within one forward
// advance), each with two records of the longest length and an advance,
// and the page's start, eject and carrier commands.  About 4.3 GB.
constexpr uint64_t kMaxPageStreamBytes = (uint64_t{FC_MAX_ADVANCE_ROWS} + 1 + FC_HEAD_REACH_ROWS) *
                                             (2 * uint64_t{FC_MAX_RECORD_BYTES} + 5) +
                                         64;

// Read a command stream as readFile does, bounded by maxBytes (the longest
// stream a page can make, unless told), and stopping early once what was
// read holds a fault no later byte can mend (so /dev/zero stops at once).
// Throws Error for a file it cannot read or a stream longer than maxBytes.
std::vector<uint8_t> readStream(const std::string &path, uint64_t maxBytes = kMaxPageStreamBytes);

} // namespace fcdecode

#endif // FCDECODE_H
