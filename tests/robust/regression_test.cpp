// One case for every fault the fuzzers found, the input as small as it
// shows the fault.
#include "fcdecode.h"
#include "fctest_system.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A PBM header claiming 2^31 pixels over a few bytes of data made the plane
// reader obtain 2 GiB before finding the data missing.
TEST(FuzzFinding, PbmHeaderClaimingHugeSizeRefusedBeforeAllocating)
{
    const fctest::TempDir dir;
    const std::string path = dir.file("huge.pbm");
    for (const char *text : {"P1\n210101010 10\n0101", "P4 65536 32768\n\xff\xff"}) {
        SCOPED_TRACE(text);
        fctest::writeText(path, text);
        ASSERT_TRUE(robust::resetPeakRss());
        const long before = robust::peakRssKiB();
        try {
            fcdecode::readPbm(path);
            ADD_FAILURE() << "read";
        } catch (const fcdecode::Error &e) {
            EXPECT_NE(std::string(e.what()).find("PBM data ends early"), std::string::npos)
                << e.what();
        }
        EXPECT_LT(robust::peakRssKiB() - before, 64 * 1024) << "KiB obtained for the claim";
    }
}

} // namespace
