/*
 * Runs a loopback HTTP or HTTPS server on cpp-httplib that answers each request outside the
 * control prefix with one fixed XML body of kBodySize bytes. GET-style requests under /_bench/ are
 * commands that change shared state under m_mutex: holding and releasing answers, slowing every
 * Nth answer, capturing the next request's target and headers, and reporting TLS session counts.
 * Other requests go through answer, which may record them, block while answers are held, and delay
 * every slow-th one. runServeMode runs the server on its own, prints the bound port, and serves
 * until stdin closes or the lifetime ends.
 */
#include "loopbackserver.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Targets are matched with rfind(prefix, 0), which tests whether the target starts with the
// prefix.
const char kControlPrefix[] = "/_bench/";
const char kContentType[] = "application/xml; charset=UTF-8";

// Headers the server library adds to every request record; not sent by the client.
bool isServerSideHeader(const std::string &name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

} // namespace

// With tls given, the server reads its certificate and key from those files; without it, it speaks
// plain HTTP.
LoopbackServer::LoopbackServer(std::chrono::seconds holdLimit, const Tls *tls)
    : m_server(tls ? std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str())
                   : std::make_unique<httplib::Server>()),
      m_holdLimit(holdLimit)
{}

LoopbackServer::~LoopbackServer()
{
    stop();
}

// The body is built once, on first use. Whole entries are added while they still fit with the
// tail. Spaces are then inserted before the tail to fill the gap, so the size is exactly
// kBodySize: if 30 bytes are left, 30 spaces go before "</CallLogs>".
const std::string &LoopbackServer::body()
{
    static const std::string text = [] {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CallLogs>\n";
        const std::string entry = "  <callLogsEntry><name>Bench</name><phoneNumber>1000</phoneNumber>"
                                  "<time>2024-01-01T00:00:00</time></callLogsEntry>\n";
        const std::string tail = "</CallLogs>\n";
        while (xml.size() + entry.size() + tail.size() <= kBodySize)
            xml += entry;
        xml += tail;
        xml.insert(xml.size() - tail.size(), kBodySize - xml.size(), ' ');
        return xml;
    }();
    return text;
}

int LoopbackServer::start(int port)
{
    httplib::Server &server = *m_server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(60);
    // One pool thread per open connection: the clients' pools (six connections each),
    // a load generator's connections and requests held during the scale measure.
    server.new_task_queue = [] { return new httplib::ThreadPool(256); };
    // A request with a body is answered by a route, which reads the body first: answering
    // before it arrives would hide what the client makes the body wait for.
    const auto withBody = [this](const httplib::Request &request, httplib::Response &response) {
        std::string reply;
        answer(request, &reply);
        response.set_content(body(), kContentType);
    };
    // The pre-routing handler below returns Unhandled for POST and PUT, so only these routes
    // answer them, after the body has been read.
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        if (request.method == "POST" || request.method == "PUT")
            return httplib::Server::HandlerResponse::Unhandled;
        std::string reply;
        answer(request, &reply);
        // Control commands get their reply as plain text; all other requests get the fixed XML
        // body.
        if (request.path.rfind(kControlPrefix, 0) == 0) {
            response.set_content(reply, "text/plain");
        } else {
            response.set_content(body(), kContentType);
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    // Port 0 takes any free port. A failed bind gives 0, which callers treat as failure.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return 0;
    // The thread keeps a reference to the server object, which lives as long as m_server does.
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    return bound;
}

// The flags are set under the lock and then the waiters are woken, so held and slow answers return
// before the server stops and its thread is joined. A second call, such as the destructor's after
// an explicit stop, only resets the flags.
void LoopbackServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_holding = false;
    }
    m_released.notify_all();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

void LoopbackServer::answer(const httplib::Request &request, std::string *reply)
{
    const std::string &target = request.target;
    if (target.rfind(kControlPrefix, 0) != 0) {
        // exchange(false) disarms the capture as it reads it, so one "capture" records at most one
        // request, even when several arrive at once.
        if (m_captureArmed.exchange(false)) {
            std::string record = target + "\n";
            for (const auto &header : request.headers) {
                if (!isServerSideHeader(header.first))
                    record += header.first + ": " + header.second + "\n";
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_captured = std::move(record);
        }
        waitWhileHeld();
        // Every non-control request counts. With slow set to 10, requests 10, 20, 30 and so on
        // wait kSlowAnswer, or until stop.
        const long served = ++m_served;
        const long slowEvery = m_slowEvery;
        if (slowEvery > 0 && served % slowEvery == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait_for(lock, kSlowAnswer, [this] { return m_stopping; });
        }
        return;
    }

    const std::string command = target.substr(sizeof(kControlPrefix) - 1);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (command == "hold") {
        m_holding = true;
        *reply = "holding";
    } else if (command == "release") {
        m_holding = false;
        // Waiters compare the generation with the one they saw, so a later "hold" does not keep
        // answers that were held before this release.
        ++m_generation;
        m_released.notify_all();
        *reply = "released";
    } else if (command == "stats") {
        *reply = "held=" + std::to_string(m_held.load()) + " served=" + std::to_string(m_served.load());
    } else if (command == "capture") {
        m_captured.clear();
        m_captureArmed = true;
        *reply = "armed";
    } else if (command == "captured") {
        *reply = m_captured;
    } else if (command.rfind("slow/", 0) == 0) {
        // The number after "slow/" sets the period. "slow/0", or text that is not a number, gives
        // 0 and turns the delays off.
        m_slowEvery = std::atol(command.c_str() + 5);
        *reply = "slow";
    } else if (command == "tls") {
        *reply = tlsStats();
    } else {
        *reply = "unknown";
    }
}

void LoopbackServer::waitWhileHeld()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_holding || m_stopping)
        return;
    // A held answer goes out on "release", on stop, or at the latest after the hold
    // limit, so that a client that never releases still finishes.
    const unsigned long generation = m_generation;
    // m_held counts the answers waiting right now and is reported by "stats".
    ++m_held;
    m_released.wait_for(lock, m_holdLimit, [&] { return m_generation != generation || m_stopping; });
    --m_held;
}

std::string LoopbackServer::tlsStats() const
{
    // The counts come from the OpenSSL context: full server handshakes accepted and session-cache
    // hits. A plain server reports zeros.
    auto *tls = dynamic_cast<httplib::SSLServer *>(m_server.get());
    SSL_CTX *context = tls ? tls->ssl_context() : nullptr;
    if (!context)
        return "handshakes=0 resumed=0";
    return "handshakes=" + std::to_string(SSL_CTX_sess_accept_good(context)) +
           " resumed=" + std::to_string(SSL_CTX_sess_hits(context));
}

int runServeMode(int port, std::chrono::seconds lifetime, const LoopbackServer::Tls *tls)
{
    LoopbackServer server(std::chrono::seconds(30), tls);
    const int bound = server.start(port);
    if (bound == 0) {
        std::fprintf(stderr, "corvane-bench: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // The bound port is printed and flushed first, so the parent can read it before sending
    // requests.
    std::printf("port %d\n", bound);
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + lifetime;
    char buffer[256];
    // Stdin is polled once a second and anything read is discarded. End of input, a read error or
    // the lifetime ending stops the server.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 1000);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            break; // the parent closed the pipe or went away
    }
    server.stop();
    return 0;
}
