// Test support shared by the suites: temporary directories, files, child
// processes, recording sinks and page generators.
#ifndef FC_TEST_SUPPORT_H
#define FC_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fchost.h"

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

// ---------------------------------------------------------------- streams

// A sink (fchost::Sink) that appends every command to out.
fchost::Sink recordInto(std::vector<uint8_t> &out);
// A sink that refuses every command.
fchost::Sink failingSink();

// ------------------------------------------------------------------ pages

// Settings for a job of planes planes, quality and width pixels (the rest
// as JobSettings has them).
fchost::JobSettings jobOf(int planes, int quality, uint32_t width, int passClass = 1);

// Halftoned planes for job, rows tall, with a dense pattern of dots that
// seed varies: every bit of the padded rows may hold ink.
fchost::PlaneSet patternPage(const fchost::JobSettings &job, uint32_t rows, uint32_t seed = 1);

// An 8-bit image (channels 1 or 3) of smooth ramps in every channel.
fchost::Image rampImage(uint32_t width, uint32_t height, int channels);

} // namespace fctest

#endif // FC_TEST_SUPPORT_H
