// fcformat and fcdecode under bad conditions: standard output closed, a
// file that cannot grow (a full disk), a full device, and interrupted or
// killed runs.  Each must end with a non-zero status, a message on standard
// error, and no output file, whole or partial; devices and FIFOs are written
// in place and stay what they are.  Bad input files are covered by the
// format tests.
#include "fctest_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Conditions {
    bool closeStdout = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    std::string stdoutTo = "stdout.txt"; // where standard output goes
    bool appendStdout = false;           // opened as ">>" rather than ">"
    const char *program = FCFORMAT;      // or FCDECODE
};

class ToolUnderBadConditions : public ::testing::Test {
  protected:
    // Start fcformat in dir with args; standard error goes to stderr.txt.
    pid_t start(std::vector<std::string> args, const Conditions &c = {})
    {
        args.insert(args.begin(), c.program);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            if (!c.stdoutTo.empty()) {
                const int out =
                    open(c.stdoutTo.c_str(),
                         O_WRONLY | O_CREAT | (c.appendStdout ? O_APPEND : O_TRUNC), 0644);
                dup2(out, 1);
            }
            if (c.closeStdout)
                close(1);
            if (c.fileSizeLimit != RLIM_INFINITY) {
                signal(SIGXFSZ, SIG_IGN); // writes then fail with EFBIG
                const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    int finish(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    std::string errors() const { return fctest::readText(dir / "stderr.txt"); }

    // Nothing named like the output, finished or temporary, is left.
    void expectNoOutput(const std::string &name) const
    {
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string file = entry.path().filename().string();
            EXPECT_EQ(file.find(name), std::string::npos) << "left behind: " << file;
        }
    }

    // A long job: a big blank page many times over, to out.prn.
    std::vector<std::string> longJob(const std::string &output = "out.prn")
    {
        if (!fs::exists(dir / "page.pgm"))
            fctest::writeText(dir / "page.pgm",
                              "P5 4000 2000 255\n" + std::string(4000 * 2000, '\x80'));
        std::vector<std::string> args{"--planes", "6", "--pass-class", "2", "--width", "4000"};
        for (int i = 0; i < 200; ++i)
            args.push_back("page.pgm");
        args.insert(args.end(), {"-o", output});
        return args;
    }

    // Files in dir whose name starts with prefix.
    std::vector<std::string> named(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(prefix, 0) == 0)
                found.push_back(file);
        }
        return found;
    }

    // Wait until a file named prefix... has bytes in it.
    bool waitForBytes(const std::string &prefix, int seconds = 30) const
    {
        for (int i = 0; i < 100 * seconds; ++i) {
            for (const std::string &file : named(prefix)) {
                std::error_code ec;
                if (fs::file_size(dir / file, ec) > 0 && !ec)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Run to the end; the exit status, or -1 for a signal.
    int exitCode(const std::vector<std::string> &args, const Conditions &c = {})
    {
        const int status = finish(start(args, c));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const fctest::TempDir temp;
    const fs::path dir{temp.path};
};

TEST_F(ToolUnderBadConditions, ClosedStandardOutputIsAWriteError)
{
    const int status = finish(start({"--test-page", "-o", "-"}, Conditions{true}));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors().find("standard output: write error"), std::string::npos) << errors();
}

TEST_F(ToolUnderBadConditions, FullDiskLeavesNoFile)
{
    Conditions full;
    full.fileSizeLimit = 4096; // the stream of the test page is far longer
    const int status = finish(start({"--test-page", "-o", "out.prn"}, full));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors().find("out.prn: write error"), std::string::npos) << errors();
    expectNoOutput("out.prn");
}

// Interrupted while writing: no output file and no temporary file remain.
TEST_F(ToolUnderBadConditions, InterruptLeavesNoFile)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = start(longJob());
        const bool writing = waitForBytes("out.prn");
        kill(pid, sig);
        const int status = finish(pid);
        ASSERT_TRUE(writing) << "the run never started writing";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        expectNoOutput("out.prn");
    }
}

// A run killed outright leaves its temporary file; the next run to the same
// output removes it, but never the file of a run still writing.
TEST_F(ToolUnderBadConditions, KilledRunsFileIsRemovedByTheNextRun)
{
    pid_t pid = start(longJob());
    ASSERT_TRUE(waitForBytes("out.prn.partial-"));
    kill(pid, SIGKILL);
    finish(pid);
    const std::vector<std::string> left = named("out.prn.partial-");
    ASSERT_EQ(left.size(), 1u);

    pid = start(longJob());
    std::vector<std::string> now;
    for (int i = 0; i < 1000 && (now.size() != 1 || now[0] == left[0]); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = named("out.prn.partial-");
    }
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], left[0]) << "the killed run's file is gone, the new run writes its own";

    // A short run to the same output meanwhile takes nothing from the live one.
    EXPECT_EQ(exitCode({"--test-page", "-o", "out.prn"}), 0) << errors();
    EXPECT_EQ(named("out.prn.partial-"), now);
    EXPECT_TRUE(fs::exists(dir / "out.prn"));
    kill(pid, SIGTERM);
    finish(pid);
    EXPECT_TRUE(named("out.prn.partial-").empty());
}

// Devices and FIFOs are written in place and stay what they are.
TEST_F(ToolUnderBadConditions, DevicesAndFifosAreWrittenInPlace)
{
    ASSERT_EQ(exitCode({"--test-page", "-o", "file.prn"}), 0) << errors();
    const std::string expected = fctest::readText(dir / "file.prn");
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(exitCode({"--test-page", "-o", "/dev/null"}), 0) << errors();
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = fctest::readText(dir / "fifo"); });
    EXPECT_EQ(exitCode({"--test-page", "-o", "fifo"}), 0) << errors();
    reader.join();
    EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    expectNoOutput("fifo.");

    // /dev/stdout is the descriptor the shell opened: ">>" appends.
    fctest::writeText(dir / "all.prn", "earlier");
    Conditions append;
    append.stdoutTo = "all.prn";
    append.appendStdout = true;
    EXPECT_EQ(exitCode({"--test-page", "-o", "/dev/stdout"}, append), 0) << errors();
    const std::string appended = fctest::readText(dir / "all.prn");
    EXPECT_TRUE(appended == "earlier" + expected) << appended.size() << " bytes";
    EXPECT_NE(errors().find("cyan"), std::string::npos) << "the report goes to standard error";
}

// A file replaced keeps its permissions; through a symbolic link the file
// it names is replaced and the link stays.
TEST_F(ToolUnderBadConditions, ReplacedFileKeepsModeAndLink)
{
    fctest::writeText(dir / "kept.prn", "old");
    fs::permissions(dir / "kept.prn",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("kept.prn", dir / "link.prn");
    EXPECT_EQ(exitCode({"--test-page", "-o", "link.prn"}), 0) << errors();
    EXPECT_TRUE(fs::is_symlink(dir / "link.prn"));
    EXPECT_GT(fs::file_size(dir / "kept.prn"), 3u);
    EXPECT_EQ(fs::status(dir / "kept.prn").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    expectNoOutput(".partial-");
}

// Every output of both tools to a full device fails with the reason, and
// the device stays a device (libpng's own file writer would unlink it).
TEST_F(ToolUnderBadConditions, FullDeviceIsAWriteError)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(exitCode({"--test-page", "-o", "job.prn"}), 0) << errors();
    Conditions fcdecode;
    fcdecode.program = FCDECODE;
    Conditions reportFull;
    reportFull.stdoutTo = "/dev/full";
    Conditions listingFull = reportFull;
    listingFull.program = FCDECODE;
    struct Case {
        std::vector<std::string> args;
        Conditions conditions;
        std::string message;
    };
    const Case cases[] = {
        {{"--test-page", "-o", "/dev/full"}, {}, "/dev/full: write error: No space left"},
        {{"--test-page", "-o", "out.prn", "--preview", "/dev/full"}, {}, "/dev/full: write error"},
        {{"--test-page", "-o", "out.prn"}, reportFull, "standard output: write error: No space"},
        {{"job.prn", "--png", "/dev/full"}, fcdecode, "/dev/full: write error: No space left"},
        {{"job.prn", "--list"}, listingFull, "standard output: write error: No space left"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(exitCode(c.args, c.conditions), 1);
        EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
        struct stat st {};
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A picture interrupted while it is written leaves nothing at its path.
TEST_F(ToolUnderBadConditions, InterruptedPictureLeavesNoFile)
{
    fctest::writeText(dir / "big.pgm", "P5 4000 4000 255\n" + std::string(4000 * 4000, '\x60'));
    ASSERT_EQ(exitCode({"big.pgm", "--planes", "6", "-o", "big.prn"}), 0) << errors();
    Conditions fcdecode;
    fcdecode.program = FCDECODE;
    const pid_t pid = start({"big.prn", "--png", "pic.png"}, fcdecode);
    const bool writing = waitForBytes("pic.png", 120);
    kill(pid, SIGTERM);
    const int status = finish(pid);
    ASSERT_TRUE(writing) << "the picture was never started";
    EXPECT_TRUE(WIFSIGNALED(status));
    expectNoOutput("pic.png");
}

// On a terminal a progress bar moves on standard error; elsewhere there is
// none (the format tests read standard error as plain lines).
TEST_F(ToolUnderBadConditions, ProgressBarOnATerminal)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execl(FCFORMAT, FCFORMAT, "--test-page", "-o", "out.prn", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, size_t(n));
    close(master);
    const int status = finish(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\rfcformat: [##############################] 100%  page 1/1, row 900/900"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("fcformat: page 1/1 (test page): 900 rows"), std::string::npos) << seen;

    EXPECT_EQ(exitCode({"--test-page", "-o", "plain.prn"}), 0);
    EXPECT_EQ(errors().find('\r'), std::string::npos) << errors();
}

} // namespace
