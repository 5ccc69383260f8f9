// fcdecode - read a printer command stream back: list it, check it against
// the planes the host sent, and show what the printer would print.
//
// Exit status: 0 success; 1 malformed stream, bad options or a file that
// cannot be read or written; 2 --check found a dot missing, extra or fired
// twice.
#include "fcdecode.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using namespace fcdecode;

namespace {

struct Options {
    std::string input;
    bool list = false;
    bool json = false;
    std::string png;
    std::string planesOut;
    std::vector<std::string> check;
    Geometry geometry;
};

int fail(const std::string &message)
{
    std::cerr << "fcdecode: " << message << '\n';
    return 1;
}

std::string planeFileName(size_t page, size_t plane)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "page-%03zu-plane-%zu.pbm", page + 1, plane);
    return buf;
}

int writePlanes(const Reconstruction &r, const std::string &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(dir + ": " + ec.message());
    for (size_t n = 0; n < r.pages.size(); ++n)
        for (size_t p = 0; p < r.pages[n].planes.size(); ++p) {
            std::string error;
            const std::string path = (fs::path(dir) / planeFileName(n, p)).string();
            if (!writePbm(path, planeBitmap(r.pages[n].planes[p]), error))
                return fail(error);
        }
    return 0;
}

int writePictures(const Reconstruction &r, const std::string &path)
{
    for (size_t n = 0; n < r.pages.size(); ++n) {
        std::string error;
        if (!writePagePng(pagePath(path, n, r.pages.size()), r.pages[n], error))
            return fail(error);
    }
    return 0;
}

// The planes to check against: PBM files in page-major order, or one
// directory whose *.pbm files sorted by name give that order.
std::optional<std::vector<std::string>> checkFiles(const std::vector<std::string> &args)
{
    if (args.size() != 1 || !fs::is_directory(args[0]))
        return args;
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(args[0], ec))
        if (e.path().extension() == ".pbm")
            files.push_back(e.path().string());
    if (ec) {
        fail(args[0] + ": " + ec.message());
        return std::nullopt;
    }
    std::sort(files.begin(), files.end());
    return files;
}

int checkPages(const Reconstruction &r, const std::vector<std::string> &args)
{
    const auto files = checkFiles(args);
    if (!files)
        return 1;
    const size_t planes = static_cast<size_t>(r.planes);
    if (files->size() != planes * r.pages.size())
        return fail("--check: " + std::to_string(files->size()) + " plane files for " +
                    std::to_string(r.pages.size()) + " page(s) of " + std::to_string(planes) +
                    " planes");
    bool exact = true;
    for (size_t n = 0; n < r.pages.size(); ++n)
        for (size_t p = 0; p < planes; ++p) {
            std::string error;
            const auto want = readPbm((*files)[n * planes + p], error);
            if (!want)
                return fail(error);
            const PlaneCheck c = checkPlane(r.pages[n], static_cast<int>(p), *want);
            std::printf("page %zu plane %zu: expected %llu, printed %llu, missing %llu, "
                        "extra %llu, fired twice %llu%s\n",
                        n + 1, p, static_cast<unsigned long long>(c.expected),
                        static_cast<unsigned long long>(c.printed),
                        static_cast<unsigned long long>(c.missing),
                        static_cast<unsigned long long>(c.extra),
                        static_cast<unsigned long long>(c.twice), c.exact() ? "" : "  MISMATCH");
            exact = exact && c.exact();
        }
    return exact ? 0 : 2;
}

int run(const Options &o)
{
    std::string error;
    const auto bytes = readFile(o.input, error);
    if (!bytes)
        return fail(error);
    const Parsed parsed = parse(*bytes);
    const Reconstruction placed = reconstruct(parsed.commands, o.geometry);
    const bool wantList =
        o.list || o.json || (o.png.empty() && o.planesOut.empty() && o.check.empty());
    if (wantList)
        std::fputs((o.json ? listJson(parsed.commands, placed) : listText(parsed.commands, placed))
                       .c_str(),
                   stdout);
    if (!parsed.ok())
        return fail(o.input + ": offset " + std::to_string(parsed.error->offset) + ": " +
                    parsed.error->message);
    if (!placed.ok())
        return fail(o.input + ": offset " + std::to_string(placed.error->offset) + ": " +
                    placed.error->message);
    if (!o.png.empty())
        if (int rc = writePictures(placed, o.png))
            return rc;
    if (!o.planesOut.empty())
        if (int rc = writePlanes(placed, o.planesOut))
            return rc;
    return o.check.empty() ? 0 : checkPages(placed, o.check);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    CLI::App app{"Read a printer command stream back: list it, check it, show the page."};
    app.add_option("file", o.input, "Command stream (.prn)")->required();
    app.add_flag("--list", o.list, "One line per command with its byte offset");
    app.add_flag("--json", o.json, "The listing as JSON");
    app.add_option("--png", o.png, "Write the printed page as PNG (PAGE-1.png, ... for several)");
    app.add_option("--planes-out", o.planesOut, "Write each reconstructed plane as PBM into DIR");
    app.add_option("--check", o.check,
                   "Compare with the host's planes: PBM files page by page, or a directory")
        ->expected(1, -1);
    app.add_option("--planes", o.geometry.planes, "Planes of the job")
        ->check(CLI::IsMember({1, 3, 4, 6}))
        ->capture_default_str();
    app.add_option("--top", o.geometry.top, "topOffset of the job, rows")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--left", o.geometry.left, "leftOffset of the job, printer columns")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 1;
    }
    return run(o);
}
