// Calibration: the linearisation file (measured density per ink amount), which
// the calibration chart (halftone/calibration_chart.cpp) is printed to measure.
//
// The file is text, one measurement a line after a first line naming the
// format:
//
//     fc-linearisation 1
//     # ink      amount  density
//     cyan       0       0.00
//     cyan       128     0.52
//     cyan       255     1.41
//
// ink is a plane's name (cyan, magenta, yellow, black, light-cyan,
// light-magenta, light-yellow), amount an integer 0..255 in increasing
// order per ink, from 0 to 255, density the measured optical density
// (0..6), never falling as the amount rises.  Blank lines and text after
// '#' are ignored.  Each ink's curve is the Murray-Davies coverage of its
// densities; the separation asks for the amount that gives the coverage it
// wants.  Inks the file does not name print as the model has them; inks of
// other plane counts are checked and ignored.
#include "colour_separation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace fchost::colour {
namespace {

constexpr const char *kInkNames[] = {"cyan",       "magenta",       "yellow",      "black",
                                     "light-cyan", "light-magenta", "light-yellow"};

// The plane of ink name in a planeCount job, -1 if it has none, -2 if no
// job has it.
int planeOf(const std::string &name, int planes)
{
    if (std::find(std::begin(kInkNames), std::end(kInkNames), name) == std::end(kInkNames))
        return -2;
    for (int p = 0; p < planes; ++p)
        if (name == inkName(planes, p))
            return p;
    return -1;
}

struct Point {
    int amount;
    double density;
};

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

template <typename T> bool parseNumber(const std::string &s, T &v)
{
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
}

std::array<float, 4096> curveFrom(const std::vector<Point> &pts)
{
    // Murray-Davies coverage of each measured step.
    const double d0 = pts.front().density, dMax = pts.back().density;
    const double full = 1.0 - std::pow(10.0, -(dMax - d0));
    std::vector<double> cover;
    for (const Point &p : pts)
        cover.push_back((1.0 - std::pow(10.0, -(p.density - d0))) / full);
    std::array<float, 4096> curve{};
    size_t seg = 0;
    for (int i = 0; i < 4096; ++i) {
        const double want = i / 4095.0;
        while (seg + 2 < pts.size() && cover[seg + 1] < want)
            ++seg;
        const double c0 = cover[seg], c1 = cover[seg + 1];
        const double t = c1 > c0 ? std::clamp((want - c0) / (c1 - c0), 0.0, 1.0) : 1.0;
        curve[size_t(i)] = float(pts[seg].amount + t * (pts[seg + 1].amount - pts[seg].amount));
    }
    return curve;
}

} // namespace

ToneCurves parseLinearisation(const std::string &text, const std::string &name, int planes)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool header = false;
    std::vector<std::vector<Point>> points(7);
    std::vector<std::string> names(7);
    auto fail = [&](const std::string &what) {
        throw Error(name + ":" + std::to_string(lineNo) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const std::vector<std::string> w = words(line);
        if (w.empty())
            continue;
        if (!header) {
            if (w.size() != 2 || w[0] != "fc-linearisation")
                fail("not a linearisation file (the first line must be \"fc-linearisation 1\")");
            if (w[1] != "1")
                fail("linearisation format version " + w[1] + " is not supported (only 1)");
            header = true;
            continue;
        }
        if (w.size() != 3)
            fail("expected \"ink amount density\", got " + std::to_string(w.size()) + " fields");
        const auto known = std::find(std::begin(kInkNames), std::end(kInkNames), w[0]);
        if (known == std::end(kInkNames))
            fail("unknown ink \"" + w[0] + "\"");
        const size_t ink = size_t(known - std::begin(kInkNames));
        int amount = 0;
        double density = 0;
        if (!parseNumber(w[1], amount) || amount < 0 || amount > 255)
            fail("ink amount \"" + w[1] + "\" is not an integer 0..255");
        if (!parseNumber(w[2], density) || !std::isfinite(density) || density < 0 || density > 6)
            fail("density \"" + w[2] + "\" is not a number 0..6");
        std::vector<Point> &pts = points[ink];
        if (!pts.empty() && amount <= pts.back().amount)
            fail(w[0] + ": amounts must increase (" + std::to_string(amount) + " after " +
                 std::to_string(pts.back().amount) + ")");
        if (!pts.empty() && density < pts.back().density)
            fail(w[0] + ": density falls from " + w[2] + " to below the step before");
        if (pts.empty() && amount != 0)
            fail(w[0] + ": the first step must be amount 0 (paper)");
        pts.push_back({amount, density});
    }
    if (!header)
        throw Error(name + ": empty linearisation file");
    ToneCurves tones;
    for (size_t ink = 0; ink < points.size(); ++ink) {
        const std::vector<Point> &pts = points[ink];
        if (pts.empty())
            continue;
        const std::string inkName = kInkNames[ink];
        if (pts.back().amount != 255)
            throw Error(name + ": " + inkName + ": the last step must be amount 255 (solid)");
        if (pts.back().density < pts.front().density + 0.05)
            throw Error(name + ": " + inkName + ": solid is no darker than paper");
        const int plane = planeOf(inkName, planes);
        if (plane < 0)
            continue;
        if (tones.curves.empty()) {
            tones.curves.resize(size_t(planes));
            for (auto &c : tones.curves)
                for (int i = 0; i < 4096; ++i)
                    c[size_t(i)] = float(255.0 * i / 4095.0);
        }
        tones.curves[size_t(plane)] = curveFrom(pts);
    }
    return tones;
}

ToneCurves readLinearisation(const std::string &path, int planes)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return parseLinearisation(std::string(bytes.begin(), bytes.end()), path, planes);
}

} // namespace fchost::colour
