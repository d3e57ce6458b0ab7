#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
} // namespace httplib

// The loopback server both sides of the network measures talk to: every GET answers
// 200 with the same 1 KiB body, over keep-alive connections without Nagle; a POST or PUT
// is answered the same way once its body has arrived. The kernel's delayed ACKs stay as
// they are, as on a real server. Over HTTPS when given a certificate and key.
//
// Control paths under "/_bench/" (never held):
//   hold     - from now on, hold every answer until "release" or the hold limit
//   release  - answer every held request and stop holding
//   stats    - "held=<n> served=<n>"
//   capture  - record the next request that is not a control request
//   captured - that request: the request line's target, then "name: value" lines
//   slow/<n> - from now on, answer every n-th request after kSlowAnswer (0: none)
//   tls      - "handshakes=<n> resumed=<n>": completed TLS handshakes, and those of
//              them that resumed an earlier session
class LoopbackServer
{
public:
    static constexpr std::size_t kBodySize = 1024;
    static constexpr std::chrono::milliseconds kSlowAnswer{1500};

    struct Tls
    {
        std::string certFile;
        std::string keyFile;
    };

    explicit LoopbackServer(std::chrono::seconds holdLimit = std::chrono::seconds(30),
                            const Tls *tls = nullptr);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Binds 127.0.0.1 on `port` (0: any free port) and serves on a thread of its own.
    // Returns the port, or 0 when binding failed.
    int start(int port = 0);
    void stop();

    static const std::string &body();

private:
    void answer(const httplib::Request &request, std::string *reply);
    void waitWhileHeld();
    std::string tlsStats() const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::chrono::seconds m_holdLimit;

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    bool m_stopping = false;
    unsigned long m_generation = 0;
    std::atomic<int> m_held{0};
    std::atomic<long> m_served{0};

    std::atomic<long> m_slowEvery{0};
    std::atomic<bool> m_captureArmed{false};
    std::string m_captured;
};

// The `--serve` mode: runs the server until standard input closes (the parent went
// away) or `lifetime` passes. Prints "port <n>" on standard output once listening.
// With `tls`, over HTTPS.
int runServeMode(int port, std::chrono::seconds lifetime, const LoopbackServer::Tls *tls = nullptr);
