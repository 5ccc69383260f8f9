// The binary interface a host sees: the job record's byte layout, and on
// 32-bit x86 who removes the arguments of each call.
#include "fc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// --- the job record ---------------------------------------------------------

#if UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit pointers: the original host's 52-byte record.
static_assert(offsetof(FCJob, state) == 0);
static_assert(offsetof(FCJob, writeCookie) == 4);
static_assert(offsetof(FCJob, leftOffset) == 12);
static_assert(offsetof(FCJob, pixelWidth) == 14);
static_assert(offsetof(FCJob, topOffset) == 16);
static_assert(offsetof(FCJob, planeCount) == 29);
static_assert(offsetof(FCJob, feedFlag) == 35);
static_assert(offsetof(FCJob, passClass) == 36);
static_assert(offsetof(FCJob, qualityLevel) == 37);
static_assert(offsetof(FCJob, passMode) == 39);
static_assert(offsetof(FCJob, writeProc) == 48);
static_assert(sizeof(FCJob) == 52);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// 64-bit pointers: the same declaration with natural alignment.
static_assert(offsetof(FCJob, state) == 0);
static_assert(offsetof(FCJob, writeCookie) == 8);
static_assert(offsetof(FCJob, leftOffset) == 16);
static_assert(offsetof(FCJob, pixelWidth) == 18);
static_assert(offsetof(FCJob, topOffset) == 20);
static_assert(offsetof(FCJob, planeCount) == 33);
static_assert(offsetof(FCJob, feedFlag) == 39);
static_assert(offsetof(FCJob, passClass) == 40);
static_assert(offsetof(FCJob, qualityLevel) == 41);
static_assert(offsetof(FCJob, passMode) == 43);
static_assert(offsetof(FCJob, writeProc) == 56);
static_assert(sizeof(FCJob) == 64);
#else
#error "job record layout is defined for 32- and 64-bit pointers only"
#endif
static_assert(sizeof(InkUsage) == 24 && offsetof(InkUsage, dots) == 0);

// --- calling conventions on 32-bit x86 ----------------------------------------

#if defined(__i386__)
namespace {

// The write callback as the original host writes it: callee-pops on 32-bit
// Windows.  Linux keeps the System V convention for callbacks too.
#if defined(_WIN32)
#define HOST_CALLBACK __attribute__((stdcall))
constexpr int32_t callbackPops = 12; // three 32-bit arguments
#else
#define HOST_CALLBACK
constexpr int32_t callbackPops = 0;
#endif

constexpr uint32_t cookie = 0x5EED0001u;
uint32_t commands = 0;
uint32_t badCookies = 0;

int32_t HOST_CALLBACK countCommand(uint32_t c, const uint8_t *, uint32_t count)
{
    ++commands;
    if (c != cookie)
        ++badCookies;
    return static_cast<int32_t>(count);
}

static_assert(std::is_same_v<WriteProc, decltype(&countCommand)>,
              "WriteProc must have the host callback's calling convention");

// Call fn with five 32-bit arguments pushed right to left, remove them as a
// cdecl caller does, and return how far the stack pointer moved across the
// call: 0 when the callee leaves its arguments to the caller, the bytes it
// popped otherwise.  The stack is 16-byte aligned at the call.
int32_t stackShiftAcrossCall(const void *fn, const uint32_t (&args)[5])
{
    int32_t shift;
    uintptr_t target = reinterpret_cast<uintptr_t>(fn);
    __asm__ volatile("movl %%esp, %%edi\n\t"
                     "andl $-16, %%esp\n\t"
                     "subl $12, %%esp\n\t"
                     "pushl 16(%[args])\n\t"
                     "pushl 12(%[args])\n\t"
                     "pushl 8(%[args])\n\t"
                     "pushl 4(%[args])\n\t"
                     "pushl 0(%[args])\n\t"
                     "movl %%esp, %%esi\n\t"
                     "call *%[target]\n\t"
                     "movl %%esp, %%ecx\n\t"
                     "subl %%esi, %%ecx\n\t"
                     "movl %%edi, %%esp\n\t"
                     : "=c"(shift), [target] "+a"(target)
                     : [args] "r"(args)
                     : "edx", "esi", "edi", "memory", "cc");
    return shift;
}

uint32_t word(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

template <typename F> const void *address(F *f)
{
    return reinterpret_cast<const void *>(f);
}

TEST(CallingConvention, HarnessSeesWhoPopsTheArguments)
{
    const uint32_t args[5] = {cookie, 0, 4, 0, 0};
    commands = 0;
    EXPECT_EQ(stackShiftAcrossCall(address(&countCommand), args), callbackPops);
    EXPECT_EQ(commands, 1u);
}

// Every entry point leaves its arguments to the caller, and every call of the
// write callback from inside the library matches the callback's convention,
// or the library would return with a moved stack.
TEST(CallingConvention, EntryPointsAreCallerPopsAndCallTheCallbackCorrectly)
{
    FCJob job{};
    job.writeCookie = cookie;
    job.pixelWidth = 64;
    job.planeCount = 4;
    job.passClass = 1;
    job.writeProc = &countCommand;
    uint8_t strip[4 * 8];
    InkUsage usage;
    commands = 0;
    badCookies = 0;

    struct Call {
        const char *name;
        const void *fn;
        uint32_t args[5];
    };
    std::vector<Call> calls = {
        {"FCStartDoc", address(&FCStartDoc), {word(&job)}},
        {"FCStartPage", address(&FCStartPage), {word(&job)}},
    };
    for (uint32_t row = 0; row < 40; ++row)
        calls.push_back(
            {"FCOutputStrip", address(&FCOutputStrip), {word(&job), word(strip), row, 0, 8}});
    calls.insert(calls.end(),
                 {
                     {"FCEndPage", address(&FCEndPage), {word(&job)}},
                     {"FCGetInkUsage", address(&FCGetInkUsage), {word(&job), word(&usage)}},
                     {"FCEjectPage", address(&FCEjectPage), {word(&job)}},
                     {"FCInstallCartridge", address(&FCInstallCartridge), {word(&job)}},
                     {"FCSendCartridgeHome", address(&FCSendCartridgeHome), {word(&job)}},
                     {"FCEndDoc", address(&FCEndDoc), {word(&job)}},
                 });

    for (const Call &call : calls) {
        std::memset(strip, 0x5A, sizeof strip);
        EXPECT_EQ(stackShiftAcrossCall(call.fn, call.args), 0) << call.name;
    }
    EXPECT_GT(commands, 6u) << "the page printed no swath";
    EXPECT_EQ(badCookies, 0u);
    EXPECT_EQ(job.state, nullptr);
}

} // namespace
#endif
