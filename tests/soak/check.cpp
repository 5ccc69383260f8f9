// check.cpp - soak_check FILE PLANES PAGES: the command stream the printer
// application wrote parses, places on PLANES planes into PAGES pages, and
// every page carries ink.  Exit 0 when it does; otherwise a line on
// standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fcdecode.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("usage: soak_check FILE PLANES PAGES\n", stderr);
        return 2;
    }
    const auto fail = [&](const std::string &why) {
        fprintf(stderr, "soak_check: %s: %s\n", argv[1], why.c_str());
        return 1;
    };
    std::string why;
    const auto bytes = fcdecode::readFile(argv[1], why);
    if (!bytes)
        return fail(why);
    const auto parsed = fcdecode::parse(*bytes);
    if (!parsed.ok())
        return fail("bad stream at byte " + std::to_string(parsed.error->offset) + ": " +
                    parsed.error->message);
    fcdecode::Geometry g;
    g.planes = atoi(argv[2]);
    const auto rec = fcdecode::reconstruct(parsed.commands, g);
    if (!rec.ok())
        return fail("cannot place the stream: " + rec.error->message);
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
