// connections.cpp - the connection pool.
//
// Connections PAPPL accepts are handed here instead of to a thread each.
// Their lifetime: idle (in the poll) -> waiting (a request arrived) ->
// served (on a worker) -> idle again, or closed.  The poll thread alone
// deletes idle connections (timed out, or pushed out by a new one), so the
// connections it polls stay valid while it looks at them.
#include "connections.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pappl/intake.h"

extern "C" {
// PAPPL 1.3.1's own, exported through its procedure linkage table.
bool _papplClientProcessHTTP(pappl_client_t *client);
void _papplClientCleanTempFiles(pappl_client_t *client);
}

namespace fcapp {

namespace {

using Clock = std::chrono::steady_clock;

// Serving threads kept however quiet it is, and how long any other waits for
// a request before it ends.
constexpr int kKeptWorkers = 4;
constexpr int kWorkerIdleSeconds = 10;

enum class State { Idle, Waiting, Served, Dropped };

struct Connection {
    pappl_system_t *system = nullptr;
    pappl_client_t *client = nullptr;
    int fd = -1;
    State state = State::Idle;
    bool looked = false; // its first bytes were looked at for a TLS hello
    Clock::time_point idleSince;
    std::list<Connection *>::iterator where; // in the idle list
};

// Closes a connection the way PAPPL does, but without lowering PAPPL's count
// of its own client threads, which these connections never raised.
void closeClient(pappl_client_t *client)
{
    http_t *http = papplClientGetHTTP(client);
    httpFlushWrite(http);
    _papplClientCleanTempFiles(client);
    httpClose(http);
    ippDelete(papplClientGetRequest(client));
    ippDelete(papplClientGetResponse(client));
    free(client);
}

// PAPPL's first look at a connection: a TLS hello starts encryption.
bool startTlsIfAsked(Connection &c)
{
    c.looked = true;
    if (papplSystemGetOptions(c.system) & PAPPL_SOPTIONS_NO_TLS)
        return true;
    char first = 0;
    if (recv(c.fd, &first, 1, MSG_PEEK) != 1 || (first && strchr("DGHOPT", first)))
        return true;
    papplLogClient(c.client, PAPPL_LOGLEVEL_INFO, "Starting HTTPS session.");
    if (httpEncryption(papplClientGetHTTP(c.client), HTTP_ENCRYPTION_ALWAYS) < 0) {
        papplLogClient(c.client, PAPPL_LOGLEVEL_ERROR, "Unable to encrypt connection: %s",
                       cupsLastErrorString());
        return false;
    }
    papplLogClient(c.client, PAPPL_LOGLEVEL_INFO, "Connection now encrypted.");
    return true;
}

// The requests the connection has sent; false when it is to be closed.
bool serve(Connection &c)
{
    if (!c.looked && !startTlsIfAsked(c))
        return false;
    http_t *http = papplClientGetHTTP(c.client);
    do {
        if (!_papplClientProcessHTTP(c.client))
            return false;
        _papplClientCleanTempFiles(c.client);
    } while (httpWait(http, 0));
    return true;
}

class Pool {
  public:
    void adopt(pappl_system_t *system, pappl_client_t *client);

  private:
    void poll();
    void work();
    void wake();
    void park(Connection *c); // with mutex_ held
    void dispatch();          // with mutex_ held

    std::mutex mutex_;
    std::condition_variable requests_;
    std::list<Connection *> idle_;      // the longest idle first
    std::deque<Connection *> waiting_;  // with a request to serve
    std::vector<Connection *> dropped_; // pushed out, for the poll thread to close
    int open_ = 0;
    int workers_ = 0;
    int freeWorkers_ = 0;
    int wakeFd_ = -1;
    bool started_ = false;
};

void Pool::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void Pool::park(Connection *c)
{
    c->state = State::Idle;
    c->idleSince = Clock::now();
    c->where = idle_.insert(idle_.end(), c);
}

void Pool::dispatch()
{
    requests_.notify_one();
    if (int(waiting_.size()) > freeWorkers_ && workers_ < kMaxServing) {
        ++workers_;
        std::thread([this] { work(); }).detach();
    }
}

void Pool::adopt(pappl_system_t *system, pappl_client_t *client)
{
    http_t *http = papplClientGetHTTP(client);
    // Every read and write of the connection gives up after this long.
    httpSetTimeout(http, kUploadTimeoutSeconds, nullptr, nullptr);
    auto *c = new Connection;
    c->system = system;
    c->client = client;
    c->fd = httpGetFd(http);
    bool pushedOut = false;
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            std::thread([this] { poll(); }).detach();
            started_ = true;
        }
        if (open_ >= kMaxConnections && !idle_.empty()) {
            Connection *old = idle_.front();
            idle_.pop_front();
            old->state = State::Dropped;
            dropped_.push_back(old);
            --open_;
            pushedOut = true;
        }
        refused = open_ >= kMaxConnections;
        if (!refused) {
            ++open_;
            park(c);
        }
    }
    if (pushedOut)
        papplLog(system, PAPPL_LOGLEVEL_INFO,
                 "%d connections open: closing the one that has been idle longest.",
                 kMaxConnections);
    if (refused) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                       "%d connections open, none idle: closing this one.", kMaxConnections);
        closeClient(client);
        delete c;
        return;
    }
    wake();
}

void Pool::poll()
{
    std::vector<pollfd> fds;
    std::vector<Connection *> polled;
    for (;;) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        polled.clear();
        int timeout = 1000;
        {
            std::lock_guard lock(mutex_);
            for (Connection *c : idle_) {
                fds.push_back(pollfd{c->fd, POLLIN, 0});
                polled.push_back(c);
            }
            if (!idle_.empty()) {
                const auto due = idle_.front()->idleSince + std::chrono::seconds(kIdleSeconds);
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
                timeout = int(std::clamp<int64_t>(left.count() + 1, 0, 1000));
            }
        }
        ::poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        std::vector<Connection *> closing;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (size_t i = 0; i < polled.size(); ++i) {
                Connection *c = polled[i];
                if (c->state != State::Idle)
                    continue; // pushed out meanwhile
                if (fds[i + 1].revents) {
                    idle_.erase(c->where);
                    c->state = State::Waiting;
                    waiting_.push_back(c);
                    dispatch();
                } else if (now - c->idleSince >= std::chrono::seconds(kIdleSeconds)) {
                    idle_.erase(c->where);
                    closing.push_back(c);
                    --open_;
                }
            }
            closing.insert(closing.end(), dropped_.begin(), dropped_.end());
            dropped_.clear();
        }
        // Nothing is logged here: the system may be gone once the server
        // has stopped, and these connections were only waiting.
        for (Connection *c : closing) {
            closeClient(c->client);
            delete c;
        }
    }
}

void Pool::work()
{
    for (;;) {
        Connection *c;
        {
            std::unique_lock lock(mutex_);
            ++freeWorkers_;
            const bool asked = requests_.wait_for(lock, std::chrono::seconds(kWorkerIdleSeconds),
                                                  [this] { return !waiting_.empty(); });
            --freeWorkers_;
            // Threads a burst needed go once it is over.
            if (!asked && workers_ > kKeptWorkers) {
                --workers_;
                return;
            }
            if (!asked)
                continue;
            c = waiting_.front();
            waiting_.pop_front();
            c->state = State::Served;
        }
        if (serve(*c)) {
            {
                std::lock_guard lock(mutex_);
                park(c);
            }
            wake();
            continue;
        }
        papplLogClient(c->client, PAPPL_LOGLEVEL_INFO, "Closing connection from '%s'.",
                       papplClientGetHostName(c->client));
        closeClient(c->client);
        delete c;
        std::lock_guard lock(mutex_);
        --open_;
    }
}

// Never destroyed: its threads run until the process ends.
Pool &pool()
{
    static Pool *p = new Pool;
    return *p;
}

} // namespace

void adoptConnection(pappl_system_t *system, pappl_client_t *client)
{
    pool().adopt(system, client);
}

} // namespace fcapp
