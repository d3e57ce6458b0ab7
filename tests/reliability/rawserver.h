#pragma once

// A loopback TCP server that speaks as badly as a test needs: each accepted connection
// runs a handler of the test's own on its own thread, with raw reads and writes, resets
// and stalls. Binds 127.0.0.1 on a free port; every wait is bounded and ends at stop().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvanereliability {

struct RawRequest
{
    std::string method;
    std::string target; // path and query as on the request line
    std::string head;   // request line and headers
    std::string body;

    // The value of the first header `name` (case-insensitive), empty when absent.
    std::string header(const std::string &name) const;
};

class RawServer;

class RawConnection
{
public:
    RawConnection(int fd, RawServer *server) : m_fd(fd), m_server(server) {}
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    // Reads one request: head up to the blank line, then a Content-Length body. False on
    // end of stream, time-out, stop or a request over 1 MiB.
    bool readRequest(RawRequest *request, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads whatever arrives within `limit`, up to `max` bytes.
    std::string readSome(std::size_t max, std::chrono::milliseconds limit);
    // Writes everything; false once the peer has gone.
    bool write(const std::string &data);
    // Waits until the peer closes (or stop() or `limit`); true when the peer closed.
    bool waitForPeerClose(std::chrono::milliseconds limit);
    // Sleeps, but wakes at stop(); false when stopped.
    bool pause(std::chrono::milliseconds duration);
    // Ends the connection with a TCP reset instead of an orderly close.
    void reset();
    void close();

private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline);
    // Appends what arrives before the deadline to the buffer; false on close or time-out.
    bool receiveMore(std::chrono::steady_clock::time_point deadline);

    int m_fd;
    RawServer *m_server;
    std::string m_buffer; // read past the current request
};

class RawServer
{
public:
    using Handler = std::function<void(RawConnection &)>;

    explicit RawServer(Handler handler = Handler());
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    // Handlers can be swapped between requests; a connection uses the one current when
    // it was accepted.
    void setHandler(Handler handler);
    bool start();
    void stop();

    int port() const { return m_port; }
    bool stopping() const { return m_stopping; }
    int accepted() const { return m_accepted; }
    // Connections whose handler is still running.
    int active() const { return m_active; }

    // "http://127.0.0.1:<port>"
    std::string url(const std::string &scheme = "http") const;

    // A port on 127.0.0.1 that nothing listens on (bound, then closed).
    static int closedPort();

private:
    friend class RawConnection;
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void reap(bool all);

    int m_listenFd = -1;
    int m_port = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_active{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    Handler m_handler;
    std::list<std::unique_ptr<Worker>> m_workers;
};

} // namespace corvanereliability
