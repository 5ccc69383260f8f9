/*
 * abireference - print the ABI job through the library's own header and
 * write what the printer would receive.  The raw hosts' output must equal
 * this program's byte for byte.
 *
 * Usage: fc_abi_reference OUTPUT
 */
#include "abijob.h"

#include "fc.h"

#include <stdlib.h>

/* Runs one two-page job through the library and gathers the result in this single static buffer.
   The write callback appends each chunk the library sends, printPage adds the ink counters after
   its page's commands, and main saves the buffer only when the whole job has passed its checks. */
static AbiOutput output;

static int32_t FC_CALLBACK writeToOutput(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    ++output.calls;
    if (cookie != ABI_COOKIE)
        ++output.badCookies;
    abiAppend(&output, bytes, count);
    /* The added 100 makes this result recognisable when the library hands it back: a four-byte
       command yields 4 + 100 = 104, the value the callers test for. */
    return (int32_t)(count + 100u);
}

static int printPage(FCJob *job, const AbiPage *page)
{
    job->leftOffset = page->leftOffset;
    job->topOffset = page->topOffset;
    job->feedFlag = page->feedFlag;
    job->passClass = page->passClass;
    job->qualityLevel = page->qualityLevel;
    if (FCStartPage(job) != 1 || job->passMode != page->expectedPassMode) {
        fprintf(stderr, "abireference: page setup failed\n");
        return 0;
    }
    const uint32_t planeBytes = abiPlaneBytes(page);
    uint8_t strip[ABI_PLANES * ABI_MAX_PLANE_BYTES];
    for (int row = 0; row < ABI_ROWS; ++row) {
        if (!abiRowIsPassed(row))
            continue;
        int32_t begin, end;
        /* With 20 bytes per plane, row 5 gives begin 15 % 10 = 5 and end 5 + 1 + 5 = 11, so the
           range stays inside the plane. */
        abiInkRange(row, planeBytes, &begin, &end);
        abiFillStrip(strip, row, planeBytes);
        FCOutputStrip(job, strip, row, begin, end);
    }
    if (FCEndPage(job) != 104) {
        fprintf(stderr, "abireference: FCEndPage did not pass the eject's result back\n");
        return 0;
    }
    InkUsage usage;
    FCGetInkUsage(job, &usage);
    /* These counters land between this page's commands and whatever the job writes next. */
    abiAppendCounters(&output, usage.dots);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fc_abi_reference OUTPUT\n");
        return 2;
    }
    FCJob job;
    memset(&job, 0, sizeof job);
    job.writeCookie = ABI_COOKIE;
    job.pixelWidth = ABI_PIXEL_WIDTH;
    job.planeCount = ABI_PLANES;
    job.qualityLevel = abiPages[0].qualityLevel;
    job.writeProc = writeToOutput;

    if (FCStartDoc(&job) != 1) {
        fprintf(stderr, "abireference: FCStartDoc failed\n");
        return 1;
    }
    int ok = FCSendCartridgeHome(&job) == 104;
    for (int p = 0; ok && p < ABI_PAGES; ++p)
        ok = printPage(&job, &abiPages[p]);
    ok = ok && FCInstallCartridge(&job) == 104 && FCEjectPage(&job) == 104;
    /* Runs even after a failed step, because state must be NULL again afterwards for the job to
       pass. */
    FCEndDoc(&job);
    if (!ok || job.state != NULL || output.badCookies != 0 || output.overflow) {
        fprintf(stderr, "abireference: the job did not run as expected\n");
        return 1;
    }
    return abiWriteFile(&output, argv[1]) ? 0 : 1;
}
