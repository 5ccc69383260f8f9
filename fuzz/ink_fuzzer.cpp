// The ink ledger on arbitrary bytes, as text and as the file the CUPS
// filters share: a ledger read is written back as one that reads the same; a
// refused one leaves the counts alone; the file reader agrees with the text
// reader; and a locked update adds to what a good ledger held (or restarts a
// damaged one) and leaves a ledger that reads as the result.
#include "fcink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string ledgerPath;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "ink fuzzer: %s\n", what);
    std::abort();
}

void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        fail("cannot write the ledger file");
    ::close(fd);
}

std::string readFile(const std::string &path)
{
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        fail("the updated ledger is missing");
    for (int c; (c = std::fgetc(f)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(f);
    return text;
}

void removeLedgerFiles()
{
    std::filesystem::remove_all(std::filesystem::path(ledgerPath).parent_path());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/fc-ink-fuzz.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr)
        fail("cannot make a directory for the ledger");
    ledgerPath = dir + "/fc-ink-queue.state";
    std::atexit(removeLedgerFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    fchost::InkCounts counts;
    for (int i = 0; i < fchost::kInks; ++i)
        counts.used[i] = 0xA5A5u + static_cast<uint64_t>(i);
    const fchost::InkCounts before = counts;
    const bool read = fchost::parseLedger(text, counts);
    if (!read && !(counts == before))
        fail("a refused ledger changed the counts");
    if (read) {
        for (uint64_t used : counts.used)
            if (used > fchost::kMaxInkDots)
                fail("a count above the largest accepted");
        const std::string written = fchost::formatLedger(counts);
        fchost::InkCounts again;
        if (!fchost::parseLedger(written, again) || !(again == counts) ||
            fchost::formatLedger(again) != written)
            fail("a written ledger reads back differently");
    }

    writeFile(ledgerPath, data, size);
    fchost::InkCounts loaded;
    std::string why;
    if (fchost::loadLedger(ledgerPath, loaded, why) != read ||
        !(loaded == (read ? counts : fchost::InkCounts{})) || (read != why.empty()))
        fail("the file reader disagrees with the text reader");

    // The dots a page adds, from the input's first bytes.
    fchost::InkCounts page;
    for (int i = 0; i < fchost::kInks; ++i)
        page.used[i] = i < static_cast<int>(size) ? uint64_t{data[i]} << (4 * i) : 0;
    fchost::InkCounts now;
    if (!fchost::updateLedger(
            ledgerPath, [&page](fchost::InkCounts &c) { c.add(page); }, now, why))
        fail("the update failed");
    fchost::InkCounts want = read ? counts : fchost::InkCounts{};
    want.add(page);
    fchost::InkCounts stored;
    if (!(now == want) || !fchost::parseLedger(readFile(ledgerPath), stored) || !(stored == now))
        fail("the update did not add the page to the ledger");
    return 0;
}
