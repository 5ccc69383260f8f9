/*
 * printjob - a tiny host: formats a short three-colour job (a diagonal band
 * and a few solid rows) and prints every command the formatter sends.
 * Written in plain C against the public header alone.
 */
#include <fc.h>

#include <stdio.h>
#include <string.h>

/* Drives the formatter through one page: main fills an FCJob, starts document and page, feeds rows
   in ascending order, then ends both. Commands come back through printCommand, which labels each
   with commandName and dumps its leading bytes. */
static const char *commandName(const uint8_t *bytes, uint32_t count)
{
    if (count < 3)
        return "short";
    switch (bytes[2]) {
    case 3: return "paper advance";
    case 4: return "swath";
    case 5: return count > 3 && bytes[3] == 0 ? "carrier to cartridge position" : "carrier home";
    /* One code serves two commands, so the fourth byte decides; a three-byte command counts as a
       page start. */
    case 7: return count > 3 && bytes[3] == 'e' ? "eject" : "page start";
    default: return "unknown";
    }
}

static int32_t FC_CALLBACK printCommand(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    uint32_t i;
    uint32_t shown = count < 26 ? count : 26;
    printf("job %u: %-18s %5u bytes:", (unsigned)cookie, commandName(bytes, count),
           (unsigned)count);
    for (i = 0; i < shown; ++i)
        printf(" %02X", bytes[i]);
    printf("%s\n", shown < count ? " ..." : "");
    return (int32_t)count;
}

int main(void)
{
    enum { width = 128, planes = 3, bytesPerRow = width / 8 };
    FCJob job;
    InkUsage usage;
    uint8_t strip[planes * bytesPerRow];
    int32_t row;
    int p;

    memset(&job, 0, sizeof job);
    job.writeCookie = 1;
    job.writeProc = printCommand;
    job.pixelWidth = width;
    job.planeCount = planes;
    job.qualityLevel = 2;
    job.passClass = 1; /* two passes */
    job.topOffset = 30;

    if (FCStartDoc(&job) != 1 || FCStartPage(&job) != 1) {
        fprintf(stderr, "printjob: the formatter refused the job\n");
        /* Also reached when the document started but its page was refused, so the document's state
           must still be released. */
        FCEndDoc(&job);
        return 1;
    }
    printf("passes: %d\n", job.passMode == 0 ? 1 : job.passMode == 1 ? 2 : 4);
    for (row = 0; row < 40; ++row) {
        memset(strip, 0, sizeof strip);
        /* Each plane's four dots sit one byte right of the previous plane's, moving on every third
           row: row 7 sets bytes 2, 3 and 4. */
        for (p = 0; p < planes; ++p)
            strip[p * bytesPerRow + (row / 3 + p) % bytesPerRow] = 0xF0;
        FCOutputStrip(&job, strip, row, 0, bytesPerRow);
    }
    FCEndPage(&job);
    /* Must precede FCEndDoc, which drops the job's state; without it the counts read zero. */
    FCGetInkUsage(&job, &usage);
    FCEndDoc(&job);
    printf("dots: cyan %u, magenta %u, yellow %u\n", (unsigned)usage.dots[0],
           (unsigned)usage.dots[1], (unsigned)usage.dots[2]);
    return 0;
}
