// Pairing of 600-rows-per-inch raster rows into printer rows.
#include <gtest/gtest.h>

#include <vector>

#include "rowpairs.h"

namespace {

using fcapp::RowPairs;

TEST(AppRowPairs, EightBitRowsAverageInPairs)
{
    RowPairs pairs(3, false);
    // Halves round up: (0 + 255) / 2 = 127.5 gives 128, (100 + 51) / 2 = 75.5 gives 76, and in the
    // second pair (20 + 21) / 2 = 20.5 gives 21.
    const std::vector<unsigned char> rows[] = {
        {0, 255, 100}, {255, 255, 51}, {10, 20, 30}, {10, 21, 30}};
    // Starts at a value no pair here can have, so the check for 0 below proves that take() wrote
    // the row number.
    unsigned row = 99;
    EXPECT_EQ(pairs.take(0, rows[0].data(), &row), nullptr);
    const unsigned char *first = pairs.take(1, rows[1].data(), &row);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(std::vector<unsigned char>(first, first + 3),
              (std::vector<unsigned char>{128, 255, 76}));
    EXPECT_EQ(pairs.take(2, rows[2].data(), &row), nullptr);
    const unsigned char *second = pairs.take(3, rows[3].data(), &row);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(row, 1u);
    EXPECT_EQ(std::vector<unsigned char>(second, second + 3),
              (std::vector<unsigned char>{10, 21, 30}));
}

TEST(AppRowPairs, OneBitRowsKeepTheFirstOfEachPair)
{
    RowPairs pairs(2, true);
    const unsigned char even[2] = {0xF0, 0x0F}, odd[2] = {0xFF, 0xFF};
    unsigned row = 0;
    // The even row comes back as the caller's own pointer, numbered 4 / 2 = 2; its odd partner
    // yields nothing.
    EXPECT_EQ(pairs.take(4, even, &row), even);
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(pairs.take(5, odd, &row), nullptr);
}

TEST(AppRowPairs, OnlyTwiceThePrinterRowsArePaired)
{
    EXPECT_EQ(fcapp::rowPairingFor(600), 2u);
    for (unsigned ydpi : {150u, 300u, 1200u})
        EXPECT_EQ(fcapp::rowPairingFor(ydpi), 1u) << ydpi;
}

} // namespace
