// fcformat under bad conditions: standard output closed, a file that cannot
// grow (a full disk), and an interrupted run.  Each must end with a
// non-zero status, a message on standard error, and no output file, whole
// or partial.  Bad input files are covered by the format tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Conditions {
    bool closeStdout = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class ToolUnderBadConditions : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("fc-robust-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Start fcformat in dir with args; standard error goes to stderr.txt.
    pid_t start(std::vector<std::string> args, const Conditions &c = {})
    {
        args.insert(args.begin(), FCFORMAT);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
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

    std::string errors() const
    {
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Nothing named like the output, finished or temporary, is left.
    void expectNoOutput(const std::string &name) const
    {
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string file = entry.path().filename().string();
            EXPECT_EQ(file.find(name), std::string::npos) << "left behind: " << file;
        }
    }

    fs::path dir;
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
// An interrupted run leaves neither the output nor its temporary file.
TEST_F(ToolUnderBadConditions, InterruptLeavesNoFile)
{
    // A long job: the test page many times over, as separate pages.
    std::vector<std::string> args{"--planes", "6", "--pass-class", "2", "--width", "4000"};
    {
        // A blank netpbm page, repeated.
        std::ofstream(dir / "page.pgm", std::ios::binary) << "P5 4000 2000 255\n"
                                                          << std::string(4000 * 2000, '\x80');
    }
    for (int i = 0; i < 200; ++i)
        args.push_back("page.pgm");
    args.insert(args.end(), {"-o", "out.prn"});
    const pid_t pid = start(args);
    // Wait until the run is writing its output, then interrupt it.
    bool writing = false;
    for (int i = 0; i < 400 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (const auto &entry : fs::directory_iterator(dir))
            writing =
                writing || (entry.path().filename().string().find("out.prn") != std::string::npos &&
                            fs::file_size(entry.path()) > 0);
    }
    kill(pid, SIGINT);
    const int status = finish(pid);
    ASSERT_TRUE(writing) << "the run never started writing";
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    expectNoOutput("out.prn");
}

} // namespace
