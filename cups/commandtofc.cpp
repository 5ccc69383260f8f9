// commandtofc - CUPS command filter for the two-cartridge inkjet.
//
//     commandtofc job user title copies options [file]
//
// Reads a CUPS command file ("#CUPS-COMMAND", then one command a line) and
// carries out each command:
//   PrintSelfTestPage    print the built-in test chart with the queue's settings
//   FCInstallCartridge   move the carrier to the cartridge installation
//                        position and restart the ink level estimate
//   FCSendCartridgeHome  move the carrier back home
//   ReportLevels         report the estimated ink levels
#include "commandfile.h"
#include "fccups.h"

#include <cups/ppd.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

struct Context {
    fccups::InkLedger ledger;
    int numOptions = 0;
    cups_option_t *options = nullptr;
    const char *ppdPath = nullptr;
};

// Settings of a page printed with the queue's defaults and the job's
// options, worked out as for a raster page the RIP would make.
fchost::JobSettings queueSettings(const Context &ctx)
{
    fchost::JobSettings job;
    job.planes = 4;
    job.quality = 2;
    job.passClass = 1;
    ppd_file_t *ppd = ctx.ppdPath ? ppdOpenFile(ctx.ppdPath) : nullptr;
    if (!ppd)
        return job;
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, ctx.numOptions, ctx.options);
    cups_page_header2_t header;
    try {
        if (cupsRasterInterpretPPD(&header, ppd, ctx.numOptions, ctx.options, nullptr) != 0)
            throw fchost::Error(cupsRasterErrorString());
        job = fccups::planPage(header).job;
    } catch (const fchost::Error &e) {
        std::fprintf(stderr,
                     "DEBUG: Queue settings unusable (%s); printing the test page in "
                     "CMYK\n",
                     e.what());
    }
    ppdClose(ppd);
    return job;
}

bool send(const std::vector<uint8_t> &bytes)
{
    if (fccups::writeOutput(bytes.data(), bytes.size()))
        return true;
    std::fprintf(stderr, "ERROR: Unable to send the command to the printer: %s\n",
                 std::strerror(errno));
    return false;
}

fchost::Sink collectInto(std::vector<uint8_t> &out)
{
    return [&out](const uint8_t *bytes, size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

bool printSelfTestPage(Context &ctx)
{
    fchost::JobSettings job = queueSettings(ctx);
    job.width = job.width ? std::min(job.width, fchost::kTestChartWidth) : fchost::kTestChartWidth;
    const fchost::PlaneSet chart = fchost::renderTestChart(job);
    std::vector<uint8_t> out;
    fchost::Formatter formatter(job, collectInto(out));
    formatter.startDoc();
    formatter.outputPage(chart);
    const fchost::InkReport ink = formatter.takeInkUsage();
    formatter.endDoc();
    if (!send(out))
        return false;
    ctx.ledger.add(ink);
    std::fprintf(stderr, "INFO: Test page: ink dots %s\n", fchost::describeInk(ink).c_str());
    std::fputs("PAGE: 1 1\n", stderr);
    return true;
}

// The carrier commands need no document.
bool moveCarrier(bool install)
{
    std::vector<uint8_t> out;
    fchost::JobSettings job;
    job.width = 16;
    fchost::Formatter formatter(job, collectInto(out));
    if (install)
        formatter.installCartridge();
    else
        formatter.sendCartridgeHome();
    return send(out);
}

bool runCommand(Context &ctx, const std::string &command)
{
    if (fccups::isCommand(command, "PrintSelfTestPage")) {
        std::fputs("INFO: Printing the test page\n", stderr);
        return printSelfTestPage(ctx);
    }
    if (fccups::isCommand(command, "FCInstallCartridge")) {
        if (!moveCarrier(true))
            return false;
        ctx.ledger.restart();
        std::fputs("INFO: The carrier is at the cartridge position; ink levels restarted\n",
                   stderr);
        return true;
    }
    if (fccups::isCommand(command, "FCSendCartridgeHome")) {
        if (!moveCarrier(false))
            return false;
        std::fputs("INFO: The carrier is home\n", stderr);
        return true;
    }
    if (fccups::isCommand(command, "ReportLevels"))
        return true; // the levels are reported below, after every command file
    std::fprintf(stderr, "ERROR: Unsupported printer command \"%s\"\n", command.c_str());
    return false;
}

// Returns false when the input is not a command file, a command failed or
// the job was cancelled.
bool runCommandFile(Context &ctx, FILE *in)
{
    bool ok = true;
    const bool commandFile = fccups::forEachCommand(in, [&](const std::string &command) {
        if (!runCommand(ctx, command))
            ok = false;
        return !fccups::cancelled();
    });
    if (!commandFile) {
        std::fputs("ERROR: The input is not a CUPS command file\n", stderr);
        return false;
    }
    return ok && !fccups::cancelled();
}

} // namespace

int main(int argc, char *argv[])
{
    fccups::FilterCommand command;
    if (!command.start(argc, argv))
        return 1;
    Context ctx;
    ctx.numOptions = command.numOptions();
    ctx.options = command.options();
    ctx.ppdPath = std::getenv("PPD");
    ctx.ledger.open(std::getenv("CUPS_CACHEDIR"), std::getenv("PRINTER"));
    ctx.ledger.capacity = fccups::capacityFromOptions(ctx.numOptions, ctx.options, ctx.ppdPath);
    const int status = fccups::runFilter([&] {
        const int fd = command.openInput("command file");
        if (fd == 0)
            return runCommandFile(ctx, stdin) ? 0 : 1;
        // The stream takes a descriptor of its own and closes it; the
        // command closes the one it opened.
        const std::unique_ptr<FILE, int (*)(FILE *)> in(fdopen(dup(fd), "r"), std::fclose);
        if (!in)
            throw fchost::Error(std::string("Unable to read the command file: ") +
                                std::strerror(errno));
        return runCommandFile(ctx, in.get()) ? 0 : 1;
    });
    std::fputs(fccups::markerAttributes(ctx.ledger.counts, ctx.ledger.capacity).c_str(), stderr);
    return status;
}
