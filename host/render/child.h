/*
 * child.h - a helper program run as a child process: from an argument
 * vector (no shell), under limits on memory, processor time and file size,
 * in a process group of its own, with its standard output on a pipe and its
 * messages captured line by line.
 *
 * The child never outlives its parent: the kernel kills it when its parent
 * ends (PR_SET_PDEATHSIG; on some kernels already when the thread that
 * started it ends), and stop() kills its whole group and reaps it.  Reading gives up when the
 * caller says the job is cancelled or the child writes nothing for a while.
 */
#ifndef FCHOST_RENDER_CHILD_H
#define FCHOST_RENDER_CHILD_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fchost {

/* The first executable NAME on PATH (a default path when PATH is unset);
 * empty when there is none. */
std::string findProgram(const std::string &name);

struct ChildLimits {
    rlim_t memoryBytes = rlim_t(1) << 30; /* address space */
    rlim_t fileBytes = rlim_t(1) << 30;   /* largest file it may write */
    rlim_t cpuSeconds = 600;
    /* Longest the child may go without writing output while it is read. */
    std::chrono::milliseconds stall = std::chrono::seconds(120);
};

struct ChildHooks {
    /* Polled while waiting for output (every quarter second, and whenever a
     * signal interrupts the wait): true ends the child. */
    std::function<bool()> cancelled;
    /* Every line the child writes on standard error. */
    std::function<void(const std::string &line)> message;
};

class ChildProcess {
  public:
    ChildProcess(ChildLimits limits, ChildHooks hooks);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    /* Start program (a path) with args (argv[0] included); false with
     * failure() set when it cannot be started.  Standard input is
     * /dev/null; no other descriptor is inherited. */
    bool start(const std::string &program, const std::vector<std::string> &args);

    /* Up to bytes of the child's output: 0 at its end, -1 on cancel, stall
     * or a read error (failure() says which; cancelled() for a cancel). */
    ssize_t read(void *buffer, size_t bytes);

    /* Read its last messages and wait for its exit, killing it after a few
     * seconds; true when it exited with status 0. */
    bool finish();

    /* Kill the child's group and reap it, if it still runs. */
    void stop();

    pid_t pid() const { return pid_; }
    bool cancelled() const { return cancelled_; }
    const std::string &failure() const { return failure_; }
    /* The first message that names an error, else the last message. */
    const std::string &reason() const { return reason_; }

  private:
    void readMessages();
    void takeLine(const std::string &line);

    ChildLimits limits_;
    ChildHooks hooks_;
    pid_t pid_ = -1;
    int status_ = 0;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::string reason_;
    std::string failure_;
    bool cancelled_ = false;
    bool sawError_ = false;
    std::chrono::steady_clock::time_point lastOutput_;
};

} // namespace fchost

#endif /* FCHOST_RENDER_CHILD_H */
