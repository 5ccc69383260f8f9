#include "cupstest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace cupstest {

TempDir::TempDir()
{
    char templ[] = "/tmp/fc-cups-test-XXXXXX";
    const char *made = ::mkdtemp(templ);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path = made;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> fullEnv;
    for (char **e = environ; *e; ++e)
        fullEnv.emplace_back(*e);
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    for (const auto &e : fullEnv)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // The filters ignore SIGPIPE themselves; start them with default signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    }
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            ::close(fd);
}

void Child::pump(int timeoutMs)
{
    struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    char buf[65536];
    if (out_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0)
            result_.out.insert(result_.out.end(), buf, buf + n);
        else {
            ::close(out_);
            out_ = -1;
        }
    }
    if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n > 0)
            result_.err.append(buf, size_t(n));
        else {
            ::close(err_);
            err_ = -1;
        }
    }
}

bool Child::write(const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < bytes.size() && in_ >= 0) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pump(10); // let the program drain its output while we wait
    }
    return done == bytes.size();
}

void Child::closeInput()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

bool Child::waitForError(const std::string &text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (result_.err.find(text) == std::string::npos) {
        if ((out_ < 0 && err_ < 0) || std::chrono::steady_clock::now() > deadline)
            return false;
        pump(50);
    }
    return true;
}

void Child::signal(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}

Result Child::finish()
{
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline)
        pump(100);
    int status = 0;
    if (pid_ > 0) {
        if (out_ >= 0 || err_ >= 0)
            ::kill(pid_, SIGKILL); // hung: the test fails on the status below
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result_;
}

Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::vector<uint8_t> &input)
{
    Child child(argv, env);
    child.write(input);
    return child.finish();
}

std::vector<std::string> filterArgs(const std::string &program, const std::string &options)
{
    return {program, "1", "tester", "test job", "1", options};
}

cups_page_header2_t header(unsigned cs, uint32_t width, uint32_t height, unsigned xres,
                           unsigned bits)
{
    cups_page_header2_t h{};
    int channels = 1;
    switch (cs) {
    case CUPS_CSPACE_CMY:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB: channels = 3; break;
    case CUPS_CSPACE_CMYK: channels = 4; break;
    default: break;
    }
    h.cupsColorSpace = cups_cspace_t(cs);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = bits;
    h.cupsBitsPerPixel = bits == 1 && channels == 3 ? 4 : bits * channels;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBytesPerLine = (width * h.cupsBitsPerPixel + 7) / 8;
    h.cupsNumColors = unsigned(channels);
    h.HWResolution[0] = xres;
    h.HWResolution[1] = 300;
    h.PageSize[0] = 612;
    h.PageSize[1] = 792;
    h.ImagingBoundingBox[0] = 18;
    h.ImagingBoundingBox[1] = 36;
    h.ImagingBoundingBox[2] = 594;
    h.ImagingBoundingBox[3] = 780;
    h.cupsInteger[1] = 4;
    return h;
}

std::vector<uint8_t> raster(const std::vector<RasterPage> &pages)
{
    // Write through a temporary file: a pipe would block on big pages.
    char name[] = "/tmp/fc-raster-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (const RasterPage &page : pages) {
        cups_page_header2_t h = page.header;
        cupsRasterWriteHeader2(r, &h);
        std::vector<uint8_t> row(h.cupsBytesPerLine);
        const uint32_t rows = page.rowsWritten < 0 ? h.cupsHeight : uint32_t(page.rowsWritten);
        for (uint32_t y = 0; y < rows; ++y) {
            std::fill(row.begin(), row.end(), 0);
            if (page.paint)
                page.paint(y, row.data());
            cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
        }
    }
    cupsRasterClose(r);
    ::close(fd);
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ::unlink(name);
    return bytes;
}

fcdecode::Reconstruction decode(const std::vector<uint8_t> &stream, int planes, int top, int left)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    EXPECT_TRUE(parsed.ok()) << (parsed.error ? parsed.error->message : "");
    fcdecode::Geometry g;
    g.planes = planes;
    g.top = top;
    g.left = left;
    fcdecode::Reconstruction rec = fcdecode::reconstruct(parsed.commands, g);
    EXPECT_TRUE(rec.ok()) << (rec.error ? rec.error->message : "");
    return rec;
}

uint64_t dotsIn(const fcdecode::Page &page, int plane, int x0, int y0, int x1, int y1)
{
    if (plane >= int(page.planes.size()))
        return 0;
    const fcdecode::Plane &p = page.planes[size_t(plane)];
    uint64_t n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x)
            n += p.at(x, y) ? 1 : 0;
    return n;
}

size_t countCommands(const std::vector<uint8_t> &stream, fcdecode::Kind kind)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    size_t n = 0;
    for (const auto &c : parsed.commands)
        n += c.kind == kind;
    return n;
}

bool endsWithEject(const std::vector<uint8_t> &stream)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    return parsed.ok() && !parsed.commands.empty() &&
           parsed.commands.back().kind == fcdecode::Kind::Eject;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace cupstest
