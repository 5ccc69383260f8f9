// parse - split a command stream into commands and check each one.
//
// Every command is ESC '*' class ...; numbers are big-endian.  Each read is
// checked against the bytes left, so a damaged stream stops with a message
// and never makes the parser look past its end.
#include "fcdecode.h"

#include <cstring>

namespace fcdecode {
namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t star = 0x2A;
constexpr size_t swathHeaderBytes = 26;
constexpr uint8_t trailer[7] = {0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Reads two bytes without a check, so the caller must have made sure of them with need(). 0x01
// 0x2C gives 300.
uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Shows the low eight bits as two digits, which is enough for the single bytes it is given: 27
// becomes "0x1B".
std::string hex(unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    s += digits[(v >> 4) & 15];
    s += digits[v & 15];
    return s;
}

// Steps through the stream with pos_ at the start of the current command. The read functions look
// ahead through at() and set the command's length, but leave pos_ alone; only run() moves it.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Stops at the first fault and returns it with the commands read before it. Each accepted
    // command is at least 4 bytes long, so the loop always gets nearer the end.
    Parsed run()
    {
        Parsed out;
        while (pos_ < bytes_.size() && !out.error) {
            Command c;
            c.offset = pos_;
            if (auto e = readOne(c))
                out.error = std::move(e);
            else {
                // The length is used before the command is moved away on the next line.
                pos_ += c.length;
                out.commands.push_back(std::move(c));
            }
        }
        return out;
    }

  private:
    size_t left() const { return bytes_.size() - pos_; }
    // Unchecked: i counts from the start of the command, and the bytes must have been confirmed by
    // need() or by the record length.
    const uint8_t *at(size_t i) const { return bytes_.data() + pos_ + i; }

    // The offset is that of the command's first byte, not of the byte found wrong. pos_ has not
    // moved yet, so it still points there.
    Error fault(const std::string &message) const { return Error(message, pos_); }

    // Here nullopt is the good answer. The count is taken from the start of the command, so it
    // includes ESC, '*' and the class byte.
    std::optional<Error> need(size_t count, const char *what) const
    {
        if (left() >= count)
            return std::nullopt;
        return fault(std::string("truncated ") + what + ": needs " + std::to_string(count) +
                     " bytes, " + std::to_string(left()) + " left");
    }

    std::optional<Error> readOne(Command &c)
    {
        // Safe to read before need() because run() calls this with at least one byte left. A stray
        // last byte is thus reported as not ESC, not as a truncated command.
        if (*at(0) != esc)
            return fault("expected ESC, found " + hex(*at(0)));
        if (auto e = need(3, "command"))
            return e;
        if (*at(1) != star)
            return fault("expected '*' after ESC, found " + hex(*at(1)));
        switch (*at(2)) {
        case 3: return readAdvance(c);
        case 4: return readSwath(c);
        case 5: return readCarrier(c);
        case 7: return readControl(c);
        default: return fault("unknown command class " + hex(*at(2)));
        }
    }

    std::optional<Error> readAdvance(Command &c)
    {
        if (auto e = need(5, "paper advance"))
            return e;
        c.kind = Kind::PaperAdvance;
        c.length = 5;
        // The 16 bits are reinterpreted as signed, so an advance can be negative: 0xFFFE is -2.
        c.advance = static_cast<int16_t>(be16(at(3)));
        return std::nullopt;
    }

    std::optional<Error> readCarrier(Command &c)
    {
        if (auto e = need(4, "carrier command"))
            return e;
        if (*at(3) > 1)
            return fault("unknown carrier parameter " + hex(*at(3)));
        c.kind = *at(3) == 0 ? Kind::CarrierInstall : Kind::CarrierHome;
        c.length = 4;
        return std::nullopt;
    }

    // Two lengths share this class: 'e' is complete in 4 bytes, while 's' is followed by a digit.
    // The fifth byte is therefore asked for only once the letter is known, or an eject at the very
    // end would be refused.
    std::optional<Error> readControl(Command &c)
    {
        if (auto e = need(4, "control command"))
            return e;
        if (*at(3) == 'e') {
            c.kind = Kind::Eject;
            c.length = 4;
            return std::nullopt;
        }
        if (*at(3) != 's')
            return fault("unknown control letter " + hex(*at(3)));
        if (auto e = need(5, "page-start command"))
            return e;
        if (*at(4) != '0' && *at(4) != '1')
            return fault("page-start digit " + hex(*at(4)) + " is neither '0' nor '1'");
        c.kind = Kind::PageStart;
        c.length = 5;
        c.feedDigit = *at(4);
        return std::nullopt;
    }

    // The order matters: the whole header must be there before its fields are read, and the record
    // length must lie within the stream before the data is copied. c.kind and c.length are set
    // only when all checks have passed.
    std::optional<Error> readSwath(Command &c)
    {
        if (auto e = need(swathHeaderBytes, "swath header"))
            return e;
        SwathHeader &h = c.swath;
        h.recordLength = be16(at(3));
        h.draft = *at(5);
        h.dataDepth = *at(6);
        h.quality = *at(7);
        h.black = *at(8);
        h.bytesPerColumn = *at(9);
        h.columns = be16(at(11));
        h.firstColumn = be16(at(13));
        h.lastColumn = be16(at(15));
        // Without this floor the end of the data range could lie before its start.
        if (h.recordLength < swathHeaderBytes)
            return fault("record length " + std::to_string(h.recordLength) +
                         " is shorter than the 26-byte header");
        if (h.recordLength > left())
            return fault("record length " + std::to_string(h.recordLength) +
                         " runs past the end of the stream (" + std::to_string(left()) +
                         " bytes left)");
        if (auto e = checkConstants(h))
            return e;
        if (auto e = checkColumns(h))
            return e;
        c.kind = Kind::Swath;
        c.length = h.recordLength;
        // Copies what follows the header. The end is the first byte after the record, at most one
        // past the end of the stream, which the length check above guarantees.
        c.data.assign(at(swathHeaderBytes), at(h.recordLength));
        return std::nullopt;
    }

    // Reads bytes 10 to 25 straight from the stream, relying on readSwath having confirmed the 26
    // header bytes.
    std::optional<Error> checkConstants(const SwathHeader &h) const
    {
        // Byte 5 must be 0 or 1 and byte 7 its opposite, so only the pairs (0, 1) and (1, 0) pass.
        if (h.draft > 1 || h.quality != 1 - h.draft)
            return fault("header bytes 5 and 7 (" + hex(h.draft) + ", " + hex(h.quality) +
                         ") are not a quality flag and its complement");
        if (h.dataDepth != 1 && h.dataDepth != 2)
            return fault("header byte 6: data depth " + hex(h.dataDepth) + " is neither 1 nor 2");
        if (h.black > 1)
            return fault("header byte 8: pen " + hex(h.black) + " is neither 0 nor 1");
        // Six bytes a column suit both pens, seven only black.
        if (h.bytesPerColumn != 6 && !(h.bytesPerColumn == 7 && h.black == 1))
            return fault("header byte 9: " + std::to_string(h.bytesPerColumn) +
                         " bytes per column do not fit a " + (h.black ? "black" : "colour") +
                         " swath");
        if (*at(10) != 0x11)
            return fault("header byte 10 is " + hex(*at(10)) + ", not 0x11");
        if (*at(17) != 0 || *at(18) != 0)
            return fault("header bytes 17-18 are not zero");
        if (std::memcmp(at(19), trailer, sizeof trailer) != 0)
            return fault("header bytes 19-25 are not 22 33 44 55 66 77 88");
        return std::nullopt;
    }

    // Ties the three column fields and the record length together, so later code can index the
    // data as column * bytesPerColumn without a check of its own.
    std::optional<Error> checkColumns(const SwathHeader &h) const
    {
        // Worked out in size_t, as the product can pass 16 bits. For 100 columns of 7 bytes the
        // record must be 26 + 700 = 726 bytes long.
        const size_t expected = swathHeaderBytes + size_t{h.bytesPerColumn} * h.columns;
        if (expected != h.recordLength)
            return fault("record length " + std::to_string(h.recordLength) + " does not match " +
                         std::to_string(h.columns) + " columns of " +
                         std::to_string(h.bytesPerColumn) + " bytes");
        if (h.columns == 0)
            return fault("swath record with no columns");
        // In a colour swath the middle plane is laid 18 columns late per unit of depth, so the
        // record must be wider than that: at depth 2 the shift is 36 and at least 37 columns are
        // needed. Black has no shifted plane.
        const unsigned shift = h.black ? 0u : 18u * h.dataDepth;
        if (h.columns <= shift)
            return fault(std::to_string(h.columns) +
                         " columns leave no room for the middle plane's shift of " +
                         std::to_string(shift));
        // Both ends are inclusive: 50 columns from column 100 end at 149. The sum is made in 32
        // bits, so a swath running past column 65535 fails to match instead of wrapping round.
        if (uint32_t{h.firstColumn} + h.columns - 1 != h.lastColumn)
            return fault("columns " + std::to_string(h.firstColumn) + ".." +
                         std::to_string(h.lastColumn) + " do not hold " +
                         std::to_string(h.columns) + " columns");
        return std::nullopt;
    }

    std::span<const uint8_t> bytes_;
    // Start of the current command; on a fault it stays there and gives the error its offset.
    size_t pos_ = 0;
};

} // namespace

// Does not throw for a damaged stream: the fault comes back in the result's error, beside the
// commands read before it. Empty input gives no commands and no error.
Parsed parse(std::span<const uint8_t> bytes)
{
    return Reader(bytes).run();
}

} // namespace fcdecode
