/*
 * rawhost - a host written against the formatter's binary interface alone,
 * as the original printer driver is: it loads the library at run time,
 * resolves the nine entry points (on Windows by name and by ordinal, and the
 * two must agree), fills the job record through its byte offsets, gives a
 * write callback with the callee-pops convention on 32-bit Windows, and
 * prints the ABI job.  It does not include the library's header.
 *
 * Usage: fc_abi_rawhost LIBRARY OUTPUT
 */
#include "abijob.h"

#include <stddef.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#define HOST_CDECL __cdecl
#if defined(__i386__) || defined(_M_IX86)
#define HOST_CALLBACK __stdcall
#else
#define HOST_CALLBACK
#endif
#else
#include <dlfcn.h>
#define HOST_CDECL
#define HOST_CALLBACK
#endif

/* --- the library's entry points ------------------------------------------- */

typedef int16_t(HOST_CDECL *JobResult16)(void *job);
typedef int32_t(HOST_CDECL *JobResult32)(void *job);
typedef void(HOST_CDECL *JobNoResult)(void *job);
typedef void(HOST_CDECL *InkFn)(void *job, uint32_t *usage);
typedef int16_t(HOST_CDECL *StripFn)(void *job, uint8_t *strip, int32_t row, int32_t begin,
                                     int32_t end);

enum {
    EJECT_PAGE,
    END_DOC,
    END_PAGE,
    GET_INK_USAGE,
    INSTALL_CARTRIDGE,
    OUTPUT_STRIP,
    SEND_CARTRIDGE_HOME,
    START_DOC,
    START_PAGE,
    EXPORT_COUNT
};

/* Export names; ordinal i + 1 is exports[i]. */
static const char *const exportNames[EXPORT_COUNT] = {
    "FCEjectPage",         "FCEndDoc",           "FCEndPage",
    "FCGetInkUsage",       "FCInstallCartridge", "FCOutputStrip",
    "FCSendCartridgeHome", "FCStartDoc",         "FCStartPage",
};

typedef void (*AnyFunction)(void);
static AnyFunction entries[EXPORT_COUNT];

#if defined(_WIN32)
static AnyFunction asFunction(FARPROC proc)
{
    AnyFunction f;
    memcpy(&f, &proc, sizeof f);
    return f;
}

static int resolveExports(const char *path)
{
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) {
        fprintf(stderr, "rawhost: cannot load %s (error %lu)\n", path,
                (unsigned long)GetLastError());
        return 0;
    }
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        AnyFunction byName = asFunction(GetProcAddress(library, exportNames[i]));
        AnyFunction byOrdinal = asFunction(GetProcAddress(library, MAKEINTRESOURCEA(i + 1)));
        if (byName == NULL || byName != byOrdinal) {
            fprintf(stderr, "rawhost: %s and ordinal %d disagree\n", exportNames[i], i + 1);
            return 0;
        }
        entries[i] = byName;
    }
    if (GetProcAddress(library, MAKEINTRESOURCEA(EXPORT_COUNT + 1)) != NULL) {
        fprintf(stderr, "rawhost: the library exports more than %d ordinals\n", EXPORT_COUNT);
        return 0;
    }
    return 1;
}
#else
static int resolveExports(const char *path)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "rawhost: %s\n", dlerror());
        return 0;
    }
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        void *symbol = dlsym(library, exportNames[i]);
        if (symbol == NULL) {
            fprintf(stderr, "rawhost: no %s in %s\n", exportNames[i], path);
            return 0;
        }
        memcpy(&entries[i], &symbol, sizeof entries[i]);
    }
    return 1;
}
#endif

/* Call entry i through its own type. */
#define ENTRY(type, i) ((type)entries[i])

/* --- the job record, byte by byte ------------------------------------------ */

typedef struct RecordLayout {
    size_t size, state, writeCookie, leftOffset, pixelWidth, topOffset, planeCount, feedFlag,
        passClass, qualityLevel, passMode, writeProc;
} RecordLayout;

/* 32-bit pointers: the original host's record; 64-bit: natural alignment. */
static const RecordLayout layout32 = {52, 0, 4, 12, 14, 16, 29, 35, 36, 37, 39, 48};
static const RecordLayout layout64 = {64, 0, 8, 16, 18, 20, 33, 39, 40, 41, 43, 56};

#define RECORD_ROOM 80 /* the record and a guard band after it */
#define HOST_FILL 0xA5 /* what the host keeps in bytes the library must not touch */

static union {
    uint8_t bytes[RECORD_ROOM];
    void *alignment;
} record;

/* What the host wrote last into every byte of the record. */
static uint8_t hostCopy[RECORD_ROOM];

static const RecordLayout *layout(void)
{
    return sizeof(void *) == 4 ? &layout32 : &layout64;
}

static void putBytes(size_t offset, const void *bytes, size_t count)
{
    memcpy(record.bytes + offset, bytes, count);
    memcpy(hostCopy + offset, bytes, count);
}

static void put8(size_t offset, uint8_t value)
{
    putBytes(offset, &value, 1);
}

static void put16(size_t offset, uint16_t value)
{
    const uint8_t le[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    putBytes(offset, le, sizeof le);
}

static void put32(size_t offset, uint32_t value)
{
    const uint8_t le[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                           (uint8_t)(value >> 24)};
    putBytes(offset, le, sizeof le);
}

static int stateIsNull(void)
{
    for (size_t i = 0; i < sizeof(void *); ++i)
        if (record.bytes[layout()->state + i] != 0)
            return 0;
    return 1;
}

/* Every byte except state and passMode must still hold what the host put
 * there, the guard band beyond the record included. */
static int hostBytesIntact(void)
{
    const RecordLayout *l = layout();
    for (size_t i = 0; i < RECORD_ROOM; ++i) {
        const int library = (i >= l->state && i < l->state + sizeof(void *)) || i == l->passMode;
        if (!library && record.bytes[i] != hostCopy[i]) {
            fprintf(stderr, "rawhost: the library wrote byte %u of the job record\n", (unsigned)i);
            return 0;
        }
    }
    return 1;
}

/* --- the write callback ------------------------------------------------------ */

static AbiOutput output;

static int32_t HOST_CALLBACK writeToOutput(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    ++output.calls;
    if (cookie != ABI_COOKIE)
        ++output.badCookies;
    abiAppend(&output, bytes, count);
    return (int32_t)(count + 100u);
}

/* --- the job ------------------------------------------------------------------- */

static void fillRecord(void)
{
    const RecordLayout *l = layout();
    int32_t(HOST_CALLBACK * proc)(uint32_t, const uint8_t *, uint32_t) = writeToOutput;
    const uint8_t nullState[sizeof(void *)] = {0};
    uint8_t fill[RECORD_ROOM];
    memset(fill, HOST_FILL, sizeof fill);
    putBytes(0, fill, sizeof fill);
    putBytes(l->state, nullState, sizeof nullState);
    put32(l->writeCookie, ABI_COOKIE);
    put16(l->pixelWidth, ABI_PIXEL_WIDTH);
    put8(l->planeCount, ABI_PLANES);
    put8(l->qualityLevel, abiPages[0].qualityLevel);
    putBytes(l->writeProc, &proc, sizeof proc);
}

static void setPage(const AbiPage *page)
{
    const RecordLayout *l = layout();
    put16(l->leftOffset, page->leftOffset);
    put16(l->topOffset, page->topOffset);
    put8(l->feedFlag, page->feedFlag);
    put8(l->passClass, page->passClass);
    put8(l->qualityLevel, page->qualityLevel);
}

static int printPage(const AbiPage *page)
{
    void *job = record.bytes;
    setPage(page);
    if (ENTRY(JobResult16, START_PAGE)(job) != 1 ||
        record.bytes[layout()->passMode] != page->expectedPassMode) {
        fprintf(stderr, "rawhost: page setup failed\n");
        return 0;
    }
    const uint32_t planeBytes = abiPlaneBytes(page);
    uint8_t strip[ABI_PLANES * ABI_MAX_PLANE_BYTES];
    for (int row = 0; row < ABI_ROWS; ++row) {
        if (!abiRowIsPassed(row))
            continue;
        int32_t begin, end;
        abiInkRange(row, planeBytes, &begin, &end);
        abiFillStrip(strip, row, planeBytes);
        if (ENTRY(StripFn, OUTPUT_STRIP)(job, strip, row, begin, end) != 0)
            return 0;
    }
    if (ENTRY(JobResult32, END_PAGE)(job) != 104) {
        fprintf(stderr, "rawhost: FCEndPage did not pass the eject's result back\n");
        return 0;
    }
    uint32_t usage[6];
    ENTRY(InkFn, GET_INK_USAGE)(job, usage);
    abiAppendCounters(&output, usage);
    return 1;
}

static int printJob(void)
{
    void *job = record.bytes;
    fillRecord();
    if (ENTRY(JobResult16, START_DOC)(job) != 1 || stateIsNull()) {
        fprintf(stderr, "rawhost: FCStartDoc failed\n");
        return 0;
    }
    int ok = ENTRY(JobResult32, SEND_CARTRIDGE_HOME)(job) == 104;
    for (int p = 0; ok && p < ABI_PAGES; ++p)
        ok = printPage(&abiPages[p]);
    ok = ok && ENTRY(JobResult32, INSTALL_CARTRIDGE)(job) == 104 &&
         ENTRY(JobResult32, EJECT_PAGE)(job) == 104;
    ENTRY(JobNoResult, END_DOC)(job);
    return ok && stateIsNull();
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fc_abi_rawhost LIBRARY OUTPUT\n");
        return 2;
    }
    if (!resolveExports(argv[1]))
        return 1;
    if (!printJob() || !hostBytesIntact() || output.badCookies != 0 || output.overflow) {
        fprintf(stderr, "rawhost: the job did not run as expected\n");
        return 1;
    }
    return abiWriteFile(&output, argv[2]) ? 0 : 1;
}
