// check.cpp - decode what the printer application wrote and check the picture.
//   fcapp_check square FILE   one page, one black plane: a solid square of
//                             300 x 300 dots with nothing else
//   fcapp_check square600 FILE   the same at 600x300 dpi: 600 x 300 dots
//   fcapp_check halves FILE   one page, four planes, the red/blue PNG: magenta
//                             under both halves, yellow above only, cyan below
//                             only, no black, each patch solid, 2:3 overall
//   fcapp_check halves600 FILE   the same printed at 600x300 dpi (two columns a dot)
//   fcapp_check carrier FILE BYTE   exactly one carrier command ESC * 5 BYTE
// Exit 0 when the picture is right; otherwise a line on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fcdecode.h"

namespace {

// Decodes a printer stream back into dots and tests their shape, with the exit status as the
// verdict. The picture checks go through load, which parses the stream and rebuilds a single page,
// and then measure each ink plane by its bounding box and by how densely that box is filled. The
// carrier check stops after parsing and only counts commands. A box starts inverted so that the
// first dot sets all four edges, which means width and height have no meaning until empty() is
// false.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1; // inclusive
    uint64_t dots = 0;
    bool empty() const { return dots == 0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
    double fill() const { return empty() ? 0.0 : double(dots) / (double(width()) * height()); }
};

// Scans the whole plane and counts each inked position once, however often it was fired, so dots
// can equal width times height only when the box is completely solid.
Box boxOf(const fcdecode::Plane &p)
{
    Box b;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y)) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
                ++b.dots;
            }
    return b;
}

int fail(const std::string &why)
{
    fprintf(stderr, "fcapp_check: %s\n", why.c_str());
    return 1;
}

bool load(const char *path, int planes, fcdecode::Parsed &parsed, fcdecode::Reconstruction &rec,
          std::string &why)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = fcdecode::readFile(path);
    } catch (const fcdecode::Error &e) {
        why = e.what();
        return false;
    }
    parsed = fcdecode::parse(bytes);
    if (!parsed.ok()) {
        why = "bad stream at byte " + std::to_string(parsed.error->offset()) + ": " +
              parsed.error->what();
        return false;
    }
    fcdecode::Geometry g;
    g.planes = planes;
    rec = fcdecode::reconstruct(parsed.commands, g);
    if (!rec.ok()) {
        why = std::string("cannot place the stream: ") + rec.error->what();
        return false;
    }
    if (rec.pages.size() != 1) {
        why = "expected one page, got " + std::to_string(rec.pages.size());
        return false;
    }
    return true;
}

// Tells whether some dot was fired more than once, which boxOf cannot show because it looks only
// at whether a position has ink.
bool twice(const fcdecode::Plane &p)
{
    for (uint8_t f : p.fires)
        if (f > 1)
            return true;
    return false;
}

int checkSquare(const char *path)
{
    fcdecode::Parsed parsed;
    fcdecode::Reconstruction rec;
    std::string why;
    if (!load(path, 1, parsed, rec, why))
        return fail(why);
    const auto &plane = rec.pages[0].planes[0];
    const Box b = boxOf(plane);
    // The test is exact: 90000 dots in a 300 x 300 box leave no hole, and a blank plane fails on
    // its width.
    if (b.width() != 300 || b.height() != 300 || b.dots != 300u * 300u || twice(plane))
        return fail("black square is " + std::to_string(b.width()) + " x " +
                    std::to_string(b.height()) + " with " + std::to_string(b.dots) + " dots");
    printf("square at %d,%d\n", b.x0, b.y0);
    return 0;
}

// The square of fixture pwg600 printed at 600x300 dpi: 600 columns, 300
// rows, solid.
int checkSquare600(const char *path)
{
    fcdecode::Parsed parsed;
    fcdecode::Reconstruction rec;
    std::string why;
    if (!load(path, 1, parsed, rec, why))
        return fail(why);
    const Box b = boxOf(rec.pages[0].planes[0]);
    // Unlike the 300 dpi check, this one allows some slack: 598 to 602 columns, 299 to 301 rows
    // and up to 3 percent of the box unprinted.
    if (std::abs(b.width() - 600) > 2 || std::abs(b.height() - 300) > 1 || b.fill() < 0.97)
        return fail("black square is " + std::to_string(b.width()) + " x " +
                    std::to_string(b.height()) + " with " + std::to_string(b.dots) + " dots");
    printf("square %d x %d at %d,%d\n", b.width(), b.height(), b.x0, b.y0);
    return 0;
}

// columns is how many printer columns one 300 dpi dot takes.
int checkHalves(const char *path, int columns)
{
    fcdecode::Parsed parsed;
    fcdecode::Reconstruction rec;
    std::string why;
    if (!load(path, 4, parsed, rec, why))
        return fail(why);
    const auto &planes = rec.pages[0].planes;
    const Box c = boxOf(planes[0]), m = boxOf(planes[1]), y = boxOf(planes[2]),
              k = boxOf(planes[3]);
    if (!k.empty())
        return fail("black ink in a red and blue picture");
    if (c.empty() || m.empty() || y.empty())
        return fail("an ink is missing");
    if (!(y.y1 < c.y0))
        return fail("yellow (red half) is not above cyan (blue half)");
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    if (!near(m.x0, y.x0) || !near(m.x0, c.x0) || !near(m.x1, y.x1) || !near(m.x1, c.x1) ||
        !near(m.y0, y.y0) || !near(m.y1, c.y1))
        return fail("magenta does not cover both halves");
    const double ratio = double(m.width()) / columns / m.height();
    if (ratio < 0.64 || ratio > 0.69)
        return fail("picture is " + std::to_string(m.width()) + " x " + std::to_string(m.height()) +
                    ", not 2:3");
    if (c.fill() < 0.97 || m.fill() < 0.97 || y.fill() < 0.97)
        return fail("the solid patches are not solid");
    printf("picture %d x %d at %d,%d\n", m.width(), m.height(), m.x0, m.y0);
    return 0;
}

int checkCarrier(const char *path, int which)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = fcdecode::readFile(path);
    } catch (const fcdecode::Error &e) {
        return fail(e.what());
    }
    const auto parsed = fcdecode::parse(bytes);
    if (!parsed.ok())
        return fail(std::string("bad stream: ") + parsed.error->what());
    const auto want = which == 0 ? fcdecode::Kind::CarrierInstall : fcdecode::Kind::CarrierHome;
    int found = 0, other = 0;
    for (const auto &c : parsed.commands)
        (c.kind == want ? found : other) += 1;
    if (found != 1 || other != 0)
        return fail("expected one carrier command, got " + std::to_string(found) + " and " +
                    std::to_string(other) + " others");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "square"))
        return checkSquare(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "square600"))
        return checkSquare600(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "halves"))
        return checkHalves(argv[2], 1);
    if (argc == 3 && !strcmp(argv[1], "halves600"))
        return checkHalves(argv[2], 2);
    if (argc == 4 && !strcmp(argv[1], "carrier"))
        return checkCarrier(argv[2], atoi(argv[3]));
    fputs("usage: fcapp_check square|square600|halves|halves600 FILE | carrier FILE 0|1\n", stderr);
    return 2;
}
