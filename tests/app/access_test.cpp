// Which file: device URIs a printer created at run time may have.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "access.h"

namespace {

// Each test gets a fresh directory tree under /tmp, configures one device directory through
// fcapp::configureFileDevices, then asks allowed() about URIs built from root. SetUp must finish
// before any path is used, and TearDown clears the setting and removes the tree.
class AppFileDevices : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A writable array is needed because mkdtemp replaces the X's in place; root then keeps
        // the finished name.
        char pattern[] = "/tmp/fcaccess.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // out/ is the device directory; outside/ shares its name's prefix;
        // out/link leads back out.
        ASSERT_EQ(mkdir((root + "/out").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/out/sub").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/outside").c_str(), 0700), 0);
        ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/out/link").c_str()), 0);
        // The relative target resolves from out/, so this link stays inside the device directory,
        // unlike out/link.
        ASSERT_EQ(symlink("sub", (root + "/out/inner").c_str()), 0);
        std::ofstream(root + "/out/existing.prn") << "x";
    }
    void TearDown() override
    {
        // The setting outlives the fixture object, so without this reset the next test would start
        // with a directory that no longer exists.
        fcapp::configureFileDevices(nullptr);
        const std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    bool allowed(const std::string &uri)
    {
        std::string reason;
        const bool ok = fcapp::deviceUriAllowed(uri.c_str(), reason);
        // The verdict and the reason must agree: an accepted URI leaves reason empty, a refused
        // one fills it.
        EXPECT_EQ(ok, reason.empty()) << uri;
        return ok;
    }
    std::string root;
};

TEST_F(AppFileDevices, NoneWithoutADirectory)
{
    ASSERT_TRUE(fcapp::configureFileDevices(nullptr));
    EXPECT_FALSE(allowed("file://" + root + "/out"));
    EXPECT_FALSE(allowed("file:///dev/null"));
    // Other schemes are not this check's business.
    EXPECT_TRUE(allowed("usb://Maker/Model?serial=1"));
    EXPECT_TRUE(allowed("socket://printer.local"));
}

TEST_F(AppFileDevices, OnlyUnderTheDirectory)
{
    ASSERT_TRUE(fcapp::configureFileDevices((root + "/out").c_str()));
    // A file need not exist, but its parent must: /out/new.prn passes and /out/missing/x.prn
    // fails. A ".." is refused even where it would stay inside, as in /out/sub/../existing.prn.
    // /outside would pass a bare string prefix comparison with /out.
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {"/out", true},
        {"/out/", true},
        {"/out/sub", true},
        {"/out/existing.prn", true},
        {"/out/new.prn", true},
        {"/out/inner/new.prn", true},
        {"/out//sub", true},
        {"/out?ext=pcl", true},
        {"/outside", false},
        {"/outside/x.prn", false},
        {"/out/link", false},
        {"/out/link/x.prn", false},
        {"/out/../outside/x.prn", false},
        {"/out/sub/../existing.prn", false},
        {"/out/%2e%2e/outside/x", false},
        {"/out/missing/x.prn", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(allowed("file://" + root + c.path), c.allowed) << c.path;
    EXPECT_FALSE(allowed("file:///etc/passwd"));
    // The scheme must match in any letter case, or this would pass as another scheme, as usb does.
    EXPECT_FALSE(allowed("FILE:///etc/passwd"));
    EXPECT_TRUE(allowed("file://localhost" + root + "/out/x.prn"));
    EXPECT_FALSE(allowed("file://otherhost" + root + "/out/x.prn"));
    // PAPPL cuts the path at 255 bytes: no longer one passes.
    EXPECT_FALSE(allowed("file://" + root + "/out/" + std::string(300, 'a')));
}

TEST_F(AppFileDevices, DirectoryMustExist)
{
    // A relative path, a missing one and a regular file are each refused as the device directory.
    EXPECT_FALSE(fcapp::configureFileDevices("relative/out"));
    EXPECT_FALSE(fcapp::configureFileDevices((root + "/missing").c_str()));
    EXPECT_FALSE(fcapp::configureFileDevices((root + "/out/existing.prn").c_str()));
    // A link to the directory is resolved: paths are compared with its target.
    ASSERT_TRUE(fcapp::configureFileDevices((root + "/out/inner").c_str()));
    EXPECT_EQ(fcapp::fileDeviceDirectory(), root + "/out/sub");
    EXPECT_TRUE(allowed("file://" + root + "/out/sub/x.prn"));
    EXPECT_FALSE(allowed("file://" + root + "/out/x.prn"));
}

} // namespace
