// fccommand - the command channel and the short printer commands.
//
// Every command is ESC '*' class ..., big-endian numbers, and goes out in
// exactly one call of the library-wide write callback with the writeCookie
// of its own job.
#include "fcstate.h"

namespace fc {

[[gnu::used]] static const char moduleIdent[] = "fccommand.obj: FC_VERSION 3.64,  18-Feb-98";

namespace {
// Recorded by every FCStartDoc, of any job; never cleared.
WriteProc libraryWriteProc = nullptr;

constexpr uint8_t esc = 0x1B;
constexpr uint8_t star = 0x2A;
constexpr uint8_t classAdvance = 0x03;
constexpr uint8_t classCarrier = 0x05;
constexpr uint8_t classControl = 0x07;
} // namespace

void recordWriteProc(WriteProc proc)
{
    libraryWriteProc = proc;
}

// No callback recorded yet: nothing can be sent, and the result is 0.
int32_t writeCommand(FCJob *job, const uint8_t *bytes, uint32_t count)
{
    if (libraryWriteProc == nullptr)
        return 0;
    return libraryWriteProc(job->writeCookie, bytes, count);
}

void sendPaperAdvance(FCJob *job)
{
    FCState *s = fcState(job);
    const uint16_t advance = static_cast<uint16_t>(s->pendingAdvance);
    if (advance == 0)
        return;
    s->pendingAdvance = 0;
    const uint8_t command[5] = {esc, star, classAdvance, static_cast<uint8_t>(advance >> 8),
                                static_cast<uint8_t>(advance & 0xFF)};
    writeCommand(job, command, sizeof command);
}

int32_t sendEject(FCJob *job)
{
    const uint8_t command[4] = {esc, star, classControl, 'e'};
    return writeCommand(job, command, sizeof command);
}

int32_t sendPageStartMode(FCJob *job)
{
    const uint8_t digit = job->feedFlag == 0 ? '1' : '0';
    const uint8_t command[5] = {esc, star, classControl, 's', digit};
    return writeCommand(job, command, sizeof command);
}

int32_t sendCarrierCommand(FCJob *job, uint8_t parameter)
{
    const uint8_t command[4] = {esc, star, classCarrier, parameter};
    return writeCommand(job, command, sizeof command);
}

} // namespace fc
