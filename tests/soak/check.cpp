// check.cpp - what the printer application wrote:
//   soak_check FILE PLANES PAGES   the command stream parses, places on PLANES
//                                  planes into PAGES pages, and every page
//                                  carries ink
//   soak_check whole FILE PLANES   the stream parses and places, and every
//                                  page that was started was ejected (the
//                                  printer is left at a page boundary); the
//                                  number of pages on standard output
// Exit 0 when it does; otherwise a line on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fcdecode.h"

namespace {

// Pages started and not ejected before the next page or the end.
int unendedPages(const std::vector<fcdecode::Command> &commands)
{
    int open = 0;
    bool started = false;
    for (const auto &c : commands) {
        if (c.kind == fcdecode::Kind::PageStart) {
            open += started ? 1 : 0;
            started = true;
        } else if (c.kind == fcdecode::Kind::Eject) {
            started = false;
        }
    }
    return open + (started ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
    const bool whole = argc == 4 && !strcmp(argv[1], "whole");
    if (whole) {
        ++argv;
        --argc;
    }
    if (argc != (whole ? 3 : 4)) {
        fputs("usage: soak_check FILE PLANES PAGES | soak_check whole FILE PLANES\n", stderr);
        return 2;
    }
    const auto fail = [&](const std::string &why) {
        fprintf(stderr, "soak_check: %s: %s\n", argv[1], why.c_str());
        return 1;
    };
    std::vector<uint8_t> bytes;
    try {
        bytes = fcdecode::readFile(argv[1]);
    } catch (const fcdecode::Error &e) {
        return fail(e.what());
    }
    const auto parsed = fcdecode::parse(bytes);
    if (!parsed.ok())
        return fail("bad stream at byte " + std::to_string(parsed.error->offset()) + ": " +
                    parsed.error->what());
    fcdecode::Geometry g;
    g.planes = atoi(argv[2]);
    const auto rec = fcdecode::reconstruct(parsed.commands, g);
    if (!rec.ok())
        return fail(std::string("cannot place the stream: ") + rec.error->what());
    if (whole) {
        if (const int open = unendedPages(parsed.commands))
            return fail(std::to_string(open) + " page(s) started and never ejected");
        printf("%zu\n", rec.pages.size());
        return 0;
    }
    const size_t pages = size_t(atoi(argv[3]));
    if (rec.pages.size() != pages)
        return fail(std::to_string(rec.pages.size()) + " pages, expected " + std::to_string(pages));
    for (size_t i = 0; i < rec.pages.size(); ++i) {
        uint64_t dots = 0;
        for (const auto &plane : rec.pages[i].planes)
            for (uint8_t f : plane.fires)
                dots += f ? 1 : 0;
        if (dots == 0)
            return fail("page " + std::to_string(i + 1) + " has no ink");
    }
    return 0;
}
