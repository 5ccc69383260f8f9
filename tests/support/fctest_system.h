// Test support shared by the suites: temporary directories, files and
// child processes.
#ifndef FC_TEST_SYSTEM_H
#define FC_TEST_SYSTEM_H

#include <cstdint>
#include <string>
#include <vector>

namespace fctest {

// ------------------------------------------------------------------ files

// A private directory, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// The whole content of a file ("" or empty when it cannot be read), and a
// file written whole.
std::string readText(const std::string &path);
std::vector<uint8_t> readBytes(const std::string &path);
void writeText(const std::string &path, const std::string &text);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// -------------------------------------------------------------- processes

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::vector<uint8_t> out;
    std::string err;
};

// A running program with pipes on all three standard streams; env adds to
// (or overrides) this process's environment.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Write to the program's standard input (false when it closed it).
    bool write(const std::vector<uint8_t> &bytes);
    void closeInput();
    // Read standard error until it holds text (or the program ends, or
    // seconds pass); standard output is drained meanwhile.
    bool waitForError(const std::string &text, int seconds = 20);
    void signal(int sig);
    // Close input, read to the end and reap.
    Result finish();

  private:
    void pump(int timeoutMs);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    Result result_;
};

// Run to completion with input on standard input.
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
           const std::vector<uint8_t> &input = {});

} // namespace fctest

#endif // FC_TEST_SYSTEM_H
