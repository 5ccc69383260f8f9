// With a real scheduler: a private cupsd on loopback with its own
// configuration, a queue made from the built PPD on a file: device, a PDF
// printed with lp and a maintenance command sent through the same queue.
// The cupsd is this test's child: stopped by its pid when the test ends and
// told to die with the test should the test itself be killed.
#include "cupstest.h"
#include "fccups.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace cupstest;
namespace fs = std::filesystem;

namespace {

// Asks the kernel for a free port by binding a loopback socket to port 0, reads the number back
// and closes the socket, so that cupsd can listen there. Returns -1 if any step fails, which SetUp
// turns into a failure.
int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0, the value that makes bind choose a port itself.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: bind needs a valid socket, and getsockname replaces the zero port in `a`
    // with the chosen one only after bind has succeeded.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    ::close(s);
    // The kernel stores the port in network byte order, while the Listen line and the client
    // address need the plain number.
    return ntohs(a.sin_port);
}

// Holds one cupsd child. Both configuration files must be in the directory before start(), and
// client() needs the port that start() records. A pid_ of -1 means there is no child.
class Scheduler {
  public:
    explicit Scheduler(const TempDir &dir) : dir_(dir) {}
    ~Scheduler() { stop(); }

    void start(int port)
    {
        // Both paths are built before the fork, so the child has only to set its death signal and
        // exec.
        const std::string conf = dir_.file("cupsd.conf"), files = dir_.file("cups-files.conf");
        pid_ = ::fork();
        // In the child the death signal is set before exec and stays in force after it. The -f
        // option keeps cupsd in the foreground, so pid_ is the scheduler itself and not a parent
        // that has already left. _exit is reached only if exec fails, and it skips the exit
        // handlers copied from the test process.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        port_ = port;
    }

    // With WNOHANG, waitpid returns 0 only while the child is still alive. A failed fork leaves
    // pid_ at -1 and counts as not running.
    bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void stop()
    {
        // Makes a second call harmless: the test stops the scheduler itself and the destructor
        // calls stop() again.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        // Gives cupsd up to 100 polls of 50 ms, about five seconds, to end on SIGTERM before
        // SIGKILL. The loop leaves as soon as waitpid has collected the child.
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

    Result client(std::vector<std::string> argv) const
    {
        // CUPS_SERVER sends the client tools to this scheduler instead of the machine's own one.
        return run(argv, {"CUPS_SERVER=" + server(), "CUPS_ENCRYPTION=Never"});
    }

  private:
    // Only a reference, so the directory must outlive the scheduler.
    const TempDir &dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Gives each test its own directory, port and cupsd. The test body starts only after lpstat has
// had an answer, since a fatal failure in SetUp skips it.
class WithScheduler : public testing::Test {
  protected:
    void SetUp() override
    {
        // Everything the scheduler and the filters (run as user lp) touch;
        // the scheduler sets the modes of its own directories (the temporary
        // one among them, as it lies in the spool).
        ::chmod(dir_.path.c_str(), 0755);
        const std::string bin =
            serverBin(dir_, {FC_TEST_RASTERTOFC, FC_TEST_PDFTOFC, FC_TEST_COMMANDTOFC});
        // The formatter library beside them, reachable whatever the build
        // tree's modes.
        fs::create_directories(dir_.file("lib"));
        // Installed under its soname, the name by which the dynamic loader looks for it; the
        // SetEnv line in cupsd.conf passes this directory to the filters.
        install(FC_TEST_LIBFC, dir_.file("lib/") + fs::path(FC_TEST_LIBFC_SONAME).string());
        // Directories are created under the caller's umask, which could shut out user lp, so their
        // modes are set explicitly.
        for (const std::string &d : {bin, bin + "/filter", dir_.file("lib")})
            ::chmod(d.c_str(), 0755);
        fs::create_directories(dir_.file("root"));
        for (const char *d : {"log", "cache", "state", "spool/tmp"})
            fs::create_directories(dir_.file(d));
        ::chmod(dir_.file("root").c_str(), 0755);

        // Chosen before the configuration is written, because the Listen line has to name it.
        port_ = freeLoopbackPort();
        ASSERT_GT(port_, 0);
        // Job history is kept because waitForJobs() counts finished jobs. MaxLogSize 0 turns log
        // rotation off, so log() finds the whole run in one error_log. The policy asks for no
        // authentication, so lpadmin and lp work without a password.
        writeText(
            dir_.file("cupsd.conf"),
            "LogLevel debug\nMaxLogSize 0\n"
            "Listen 127.0.0.1:" +
                std::to_string(port_) +
                "\n"
                "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                "PreserveJobHistory Yes\nPreserveJobFiles No\n"
                "SetEnv LD_LIBRARY_PATH " +
                dir_.file("lib") +
                "\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        // FileDevice must be on, or cupsd refuses the file: device that the test's queue prints
        // to.
        writeText(dir_.file("cups-files.conf"), "ServerRoot " + dir_.file("root") +
                                                    "\n"
                                                    "ServerBin " +
                                                    bin +
                                                    "\n"
                                                    "CacheDir " +
                                                    dir_.file("cache") +
                                                    "\n"
                                                    "StateDir " +
                                                    dir_.file("state") +
                                                    "\n"
                                                    "RequestRoot " +
                                                    dir_.file("spool") +
                                                    "\n"
                                                    "TempDir " +
                                                    dir_.file("spool/tmp") +
                                                    "\n"
                                                    "AccessLog " +
                                                    dir_.file("log/access_log") +
                                                    "\n"
                                                    "ErrorLog " +
                                                    dir_.file("log/error_log") +
                                                    "\n"
                                                    "PageLog " +
                                                    dir_.file("log/page_log") +
                                                    "\n"
                                                    "Printcap " +
                                                    dir_.file("printcap") +
                                                    "\n"
                                                    "FileDevice Yes\nSystemGroup root\n");
        cupsd_.start(port_);
        // Ready once it answers.
        for (int i = 0; i < 200; ++i) {
            // Checked before each query, so a cupsd that rejects its configuration fails the test
            // at once with its error log, not after all 200 rounds.
            ASSERT_TRUE(cupsd_.running()) << readText(dir_.file("log/error_log"));
            const Result r = cupsd_.client({"/usr/bin/lpstat", "-r"});
            const std::string said(r.out.begin(), r.out.end());
            // The full phrase is needed: "scheduler is not running" does not contain it.
            if (r.status == 0 && said.find("scheduler is running") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "cupsd did not answer\n" << readText(dir_.file("log/error_log"));
    }

    static void install(const std::string &from, const std::string &to)
    {
        // copy_file carries over the source's permissions, hence the chmod that follows.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
    }

    // Wait until the queue has `count` completed jobs; false after a minute.
    bool waitForJobs(size_t count)
    {
        for (int i = 0; i < 240; ++i) {
            // lpstat prints one line per job, so newlines are counted. The count covers the
            // queue's whole history, and aborted jobs are listed as completed too, so callers must
            // still check what was printed.
            const Result r = cupsd_.client({"/usr/bin/lpstat", "-W", "completed", "-o", "fcq"});
            size_t lines = 0;
            for (uint8_t c : r.out)
                lines += c == '\n';
            if (lines >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }

    // What the scheduler said about jobs, and its errors and warnings.
    std::string log()
    {
        std::string text = readText(dir_.file("log/error_log")), said;
        size_t pos = 0;
        while (pos < text.size()) {
            // A last line without a newline makes find return npos; min then takes the rest of the
            // text, and the step past `end` finishes the loop.
            const size_t end = std::min(text.find('\n', pos), text.size());
            const std::string line = text.substr(pos, end - pos);
            // rfind with position 0 tests only the start of the line, where cupsd writes the
            // severity letter.
            if (line.find("[Job ") != std::string::npos || line.rfind("E ", 0) == 0 ||
                line.rfind("W ", 0) == 0)
                said += line + "\n";
            pos = end + 1;
        }
        return said;
    }

    TempDir dir_;
    // Declared after dir_ and so destroyed before it: cupsd is stopped while its directory still
    // exists.
    Scheduler cupsd_{dir_};
    int port_ = 0;
};

TEST_F(WithScheduler, PrintsAPdfAndRunsAMaintenanceCommand)
{
    const std::string out = dir_.file("printer.prn");
    // After -p, -E enables the queue and makes it accept jobs; before it, it would ask for
    // encryption. With abort-job a failing filter ends its job instead of stopping the queue, so
    // the wait returns and the checks below show the failure.
    Result r = cupsd_.client({"/usr/sbin/lpadmin", "-p", "fcq", "-E", "-v", "file://" + out, "-P",
                              FC_TEST_PPD, "-o", "printer-error-policy=abort-job"});
    ASSERT_EQ(r.status, 0) << r.err;

    writeText(dir_.file("page.ps"), "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                                    "0 setgray 72 600 144 100 rectfill\nshowpage\n");
    r = run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
             "-sOutputFile=" + dir_.file("page.pdf"), dir_.file("page.ps")});
    ASSERT_EQ(r.status, 0) << r.err;
    ::chmod(dir_.file("page.pdf").c_str(), 0644);

    r = cupsd_.client({"/usr/bin/lp", "-d", "fcq", "-o", "ColorModel=Gray", dir_.file("page.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    // lp returns once the job is queued, so the output can be read only after the job has
    // finished.
    ASSERT_TRUE(waitForJobs(1)) << log();
    std::string why;
    const std::string text = readText(out);
    const std::vector<uint8_t> stream(text.begin(), text.end());
    ASSERT_TRUE(endsWithEject(stream)) << log();
    const fcdecode::Reconstruction rec = decode(stream, 1, 50, 10);
    ASSERT_EQ(rec.pages.size(), 1u);
    // The box: 54..198 pt from the imageable area's left edge, 80..180 pt
    // below its top.
    EXPECT_EQ(dotsIn(rec.pages[0], 0, 240, 350, 800, 730), uint64_t(560 * 380));
    // The box ends 180 pt down, at row 750 for 300 dots per inch, so nothing may be inked from row
    // 900 on.
    EXPECT_EQ(dotsIn(rec.pages[0], 0, 0, 900, 2400, 3100), 0u);

    const std::string state = dir_.file("cache/") + fccups::stateFileName("fcq");
    fchost::InkCounts ink;
    ASSERT_TRUE(fchost::loadLedger(state, ink, why)) << why << "\n" << log();
    // At 300 dots per inch the box is 600 by about 416 dots, close to 250000; the bound leaves
    // room for rounding at the edges.
    EXPECT_GT(ink.used[fchost::Black], 240000u); // 144 x 100 points of black

    // The first line is what CUPS recognises as a command file, which sends the job to the command
    // filter instead of the PDF one.
    writeText(dir_.file("install.cmd"), "#CUPS-COMMAND\nFCInstallCartridge\n");
    ::chmod(dir_.file("install.cmd").c_str(), 0644);
    r = cupsd_.client({"/usr/bin/lp", "-d", "fcq", dir_.file("install.cmd")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two, because the PDF job is still in the history.
    ASSERT_TRUE(waitForJobs(2)) << log();
    // The whole file is compared, so nothing of the first job's page may remain. The explicit
    // length keeps the final zero byte, where a plain literal would end.
    EXPECT_EQ(readText(out), std::string("\x1B\x2A\x05\x00", 4)) << log();
    ASSERT_TRUE(fchost::loadLedger(state, ink, why)) << why;
    EXPECT_EQ(ink.used[fchost::Black], 0u);
    EXPECT_NE(log().find("marker-levels=100,100,100"), std::string::npos);

    cupsd_.stop();
}

} // namespace
