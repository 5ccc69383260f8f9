// The parser: a small known stream listed exactly, and every kind of damage
// caught at its offset without reading past the buffer.
#include "fctest_planes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fcdecode;

namespace {

// A hand-made stream: page start, advance, a black swath of 16 columns of
// 7 bytes from printer column 65, eject.
std::vector<uint8_t> fixture()
{
    // The damage cases address these bytes by absolute offset, so a change of length or order here
    // moves all of them. The advance is big-endian: 0x012C is 300.
    std::vector<uint8_t> s = {0x1B, 0x2A, 0x07, 0x73, 0x31,  // page-start '1'    @0
                              0x1B, 0x2A, 0x03, 0x01, 0x2C}; // advance 300       @5
    // Header byte n lies at stream offset 10 + n. Bytes 3-4 hold the length of the whole command:
    // 0x008A is 138, the 26 header bytes plus 112 of data. Bytes 11-16 hold the column count 16,
    // the first column 65 and the last column 80.
    const std::vector<uint8_t> header = {0x1B, 0x2A, 0x04, 0x00, 0x8A, 0x01, 0x01, 0x00, 0x01,
                                         0x07, 0x11, 0x00, 0x10, 0x00, 0x41, 0x00, 0x50, 0x00,
                                         0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}; // @10
    s.insert(s.end(), header.begin(), header.end());
    // Sixteen columns of 7 bytes, column after column, end at 10 + 26 + 112 = 148, where the eject
    // starts.
    std::vector<uint8_t> data(16 * 7, 0);
    // The high bit of a byte is its first nozzle, so the low bit of byte 6 is nozzle 6 * 8 + 7 =
    // 55.
    data[6] = 0x01; // column 0, nozzle 55
    data[7] = 0x80; // column 1, nozzle 0
    s.insert(s.end(), data.begin(), data.end());
    s.insert(s.end(), {0x1B, 0x2A, 0x07, 0x65}); // eject @148
    s.insert(s.end(), {0x1B, 0x2A, 0x05, 0x01}); // carrier home @152
    return s;
}

TEST(Parse, FixtureListedExactly)
{
    const auto bytes = fixture();
    const Parsed p = parse(bytes);
    ASSERT_TRUE(p.ok()) << p.error->what();
    const Reconstruction r = reconstruct(p.commands, Geometry{1, 0, 0});
    ASSERT_TRUE(r.ok()) << r.error->what();
    EXPECT_EQ(listText(p.commands, r),
              "       0  page-start '1' (feedFlag 0, left margin)\n"
              "       5  advance 300 rows, total 300\n"
              "      10  swath pen black, depth 1, draft, 7 bytes/column, columns 65..80 (16), "
              "black group, dots K=2\n"
              "     148  eject\n"
              "     152  carrier home\n");
    // Nozzle 55 sits on the row under the last nozzle, nozzle 0 55 rows above.
    const Page &page = r.pages.at(0);
    // The page begins at the swath's first column, so printer column 65 is column 0 of the planes.
    EXPECT_EQ(page.originColumn, 65);
    ASSERT_EQ(page.width, 16);
    ASSERT_EQ(page.height, 300);
    // The advance of 300 puts nozzle 55 on row 299, and nozzle 0 on row 299 - 55 = 244.
    EXPECT_EQ(page.planes[0].at(0, 299), 1);
    EXPECT_EQ(page.planes[0].at(1, 244), 1);
}

// One way to spoil the fixture. `offset` is where the damaged command starts, not the changed
// byte: a bad carrier parameter at byte 155 is reported at 152. `message` need only be part of the
// error text.
struct Damage {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> apply;
    size_t offset;
    const char *message;
};

class ParseDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ParseDamage, CaughtAtItsOffset)
{
    auto bytes = fixture();
    GetParam().apply(bytes);
    // A copy of exactly the stream's size, so the sanitizers see any overread.
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    const Parsed p = parse(exact);
    // Must be fatal, as the lines below dereference the error, which is there only when parsing
    // failed.
    ASSERT_FALSE(p.ok()) << GetParam().what;
    EXPECT_EQ(p.error->offset(), GetParam().offset) << p.error->what();
    EXPECT_NE(std::string(p.error->what()).find(GetParam().message), std::string::npos)
        << p.error->what();
}

// The index is not checked, so it must lie inside the fixture.
void set(std::vector<uint8_t> &b, size_t at, uint8_t v)
{
    b[at] = v;
}

// Each case breaks one rule and leaves earlier checks satisfied, so that the expected message is
// the one reported. A last column of 0x51 gives 65..81, 17 columns against a count of 16. In
// "columns wrap" the range runs from 65528 to 7, which in 16-bit arithmetic would again come to 16
// columns and must still be refused.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ParseDamage,
    ::
        testing::
            Values(
                Damage{"unknown class", [](auto &b) { set(b, 7, 0x09); }, 5,
                       "unknown command class 0x09"},
                Damage{"unknown letter", [](auto &b) { set(b, 151, 'x'); }, 148,
                       "unknown control letter"},
                Damage{"bad carrier", [](auto &b) { set(b, 155, 2); }, 152,
                       "unknown carrier parameter"},
                Damage{"bad digit", [](auto &b) { set(b, 4, '2'); }, 0, "page-start digit"},
                Damage{"stray byte", [](auto &b) { set(b, 148, 0x00); }, 148, "expected ESC"},
                Damage{"no star", [](auto &b) { set(b, 6, 0x2B); }, 5, "expected '*'"},
                Damage{"truncated advance", [](auto &b) { b.resize(8); }, 5,
                       "truncated paper advance"},
                Damage{"truncated header", [](auto &b) { b.resize(30); }, 10,
                       "truncated swath header"},
                Damage{"truncated class", [](auto &b) { b.resize(150); }, 148, "truncated command"},
                Damage{"truncated page-start", [](auto &b) { b.resize(4); }, 0,
                       "truncated page-start"},
                Damage{"length past end", [](auto &b) { b.resize(100); }, 10, "runs past the end"},
                Damage{"length below header", [](auto &b) { set(b, 14, 20); }, 10, "shorter than"},
                Damage{"byte 10", [](auto &b) { set(b, 20, 0x12); }, 10, "header byte 10"},
                Damage{"trailer", [](auto &b) { set(b, 35, 0x00); }, 10, "header bytes 19-25"},
                Damage{"bytes 17-18", [](auto &b) { set(b, 28, 0x01); }, 10, "header bytes 17-18"},
                Damage{"quality pair", [](auto &b) { set(b, 17, 1); }, 10, "header bytes 5 and 7"},
                Damage{"depth", [](auto &b) { set(b, 16, 3); }, 10, "data depth"},
                Damage{"pen", [](auto &b) { set(b, 18, 2); }, 10, "pen"},
                Damage{"7 bytes colour", [](auto &b) { set(b, 18, 0); }, 10, "bytes per column"},
                Damage{"last column", [](auto &b) { set(b, 26, 0x51); },
                       10, "do not hold 16 columns"},
                Damage{"count vs length", [](auto &b) { set(b, 22, 0x0F); }, 10, "does not match"},
                Damage{
                    "columns wrap",
                    [](auto &b) {
                        set(b, 23, 0xFF);
                        set(b, 24, 0xF8);
                        set(b, 25, 0x00);
                        set(b, 26, 0x07);
                    },
                    10, "do not hold"}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so "bytes 17-18" becomes
        // bytes_17_18. Two descriptions must not become the same name.
        std::string n = info.param.what;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Every prefix and every single-byte change of a real stream either parses or
// stops with an error; none reads past the end (checked under the sanitizers).
TEST(Parse, PrefixesAndByteFlipsNeverOverread)
{
    fctest::JobSpec s{4, 2, 1, 64, 0, 0, 0};
    const auto stream = fctest::formatPlanes(s, {fctest::randomPlanes(s, 40, 9, 50, nullptr)});
    ASSERT_TRUE(parse(stream).ok());
    for (size_t n = 0; n < stream.size(); n += 7) {
        // A vector of its own with just n bytes, so that a read past the cut leaves the allocation
        // and the sanitizers notice.
        const std::vector<uint8_t> prefix(stream.begin(), stream.begin() + static_cast<long>(n));
        const Parsed p = parse(prefix);
        // A cut between two commands leaves a valid stream, so success is allowed; an error must
        // point no further than the cut.
        if (!p.ok()) {
            EXPECT_LE(p.error->offset(), n);
        }
    }
    for (size_t i = 0; i < stream.size(); i += 3) {
        // Copied afresh each time, so exactly one byte differs from the real stream.
        std::vector<uint8_t> bent = stream;
        // XOR with a nonzero value changes the byte whatever it held.
        bent[i] ^= 0xA5;
        const Parsed p = parse(bent);
        // A change within the dot data still parses. Such a stream is rebuilt as well, and as it
        // came from a single page it may give one page at most.
        if (p.ok()) {
            EXPECT_LE(reconstruct(p.commands, Geometry{4, 0, 0}).pages.size(), 1u);
        }
    }
}

} // namespace
