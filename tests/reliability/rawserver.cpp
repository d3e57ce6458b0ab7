#include "rawserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace corvanereliability {

namespace {

using Clock = std::chrono::steady_clock;
// The cap on a buffered head without a blank line, and on a declared body length.
constexpr std::size_t kMaxRequest = 1 << 20;
// The longest single poll or sleep, so the stopping flag is rechecked at least this often.
constexpr auto kSlice = std::chrono::milliseconds(20);

std::string lower(std::string text)
{
    // The unsigned char parameter keeps negative char values out of tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamps the time left to the range 0 to 20 ms: 55 ms left gives 20, and a passed deadline
    // gives 0.
    return int(std::max<long long>(0, std::min<long long>(left, kSlice.count())));
}

} // namespace

std::string RawRequest::header(const std::string &name) const
{
    // The leading "\r\n" skips the request line and forces a match at the start of a header line.
    // The lowercased copy has the same length, so offsets found in it index head directly.
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string text = lower(head);
    const std::size_t at = text.find(wanted);
    if (at == std::string::npos)
        return std::string();
    std::size_t start = at + wanted.size();
    // head keeps the CRLF that ends its last header, so the end of every header line is found.
    // Only leading spaces are trimmed: "Content-Length:  12" gives "12".
    const std::size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ')
        ++start;
    return head.substr(start, end - start);
}

RawConnection::~RawConnection()
{
    close();
}

bool RawConnection::waitReadable(Clock::time_point deadline)
{
    while (!m_server->stopping() && Clock::now() < deadline) {
        pollfd pfd{m_fd, POLLIN, 0};
        // A poll time-out of 0 or a short slice returns here, and the loop rechecks the stop flag
        // and the deadline.
        const int ready = ::poll(&pfd, 1, msUntil(deadline));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool RawConnection::receiveMore(Clock::time_point deadline)
{
    // Retries interrupted or empty reads until data arrives, the peer closes or time runs out.
    for (;;) {
        if (!waitReadable(deadline))
            return false;
        char chunk[8192];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // The socket is non-blocking (accept4 with SOCK_NONBLOCK), so EAGAIN just means try again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // recv returns 0 when the peer closes, which ends the read like an error does.
        if (n <= 0)
            return false;
        m_buffer.append(chunk, std::size_t(n));
        return true;
    }
}

bool RawConnection::readRequest(RawRequest *request, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::size_t headEnd;
    // The buffer may already hold a whole request left over from an earlier read, so it is
    // searched before any more is read.
    while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (m_buffer.size() > kMaxRequest || !receiveMore(deadline))
            return false;
    }
    // The head keeps its final CRLF for header(); erasing headEnd + 4 bytes also drops the blank
    // line.
    request->head = m_buffer.substr(0, headEnd + 2);
    m_buffer.erase(0, headEnd + 4);
    const std::size_t space = request->head.find(' ');
    // The request line is split at its first two spaces: "GET /a?b HTTP/1.1" gives the method GET
    // and the target /a?b.
    const std::size_t space2 = request->head.find(' ', space + 1);
    request->method = request->head.substr(0, space);
    request->target = request->head.substr(space + 1, space2 - space - 1);
    // A missing or non-numeric Content-Length reads as 0, so no body is read.
    const std::size_t length =
        std::size_t(std::strtoul(request->header("Content-Length").c_str(), nullptr, 10));
    if (length > kMaxRequest)
        return false;
    while (m_buffer.size() < length) {
        if (!receiveMore(deadline))
            return false;
    }
    // Bytes past the body stay in the buffer for the next readRequest.
    request->body = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
    return true;
}

std::string RawConnection::readSome(std::size_t max, std::chrono::milliseconds limit)
{
    std::string data;
    const auto deadline = Clock::now() + limit;
    // Stops at max bytes, at the deadline, at stop() or when the peer closes; the result may be
    // empty. Each recv asks for no more than max still allows.
    while (data.size() < max && waitReadable(deadline)) {
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, std::min(sizeof chunk, max - data.size()), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        data.append(chunk, std::size_t(n));
    }
    return data;
}

bool RawConnection::write(const std::string &data)
{
    std::size_t sent = 0;
    // A fixed 30 s limit that applies whatever the caller's own timing is.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (sent < data.size()) {
        if (m_server->stopping() || Clock::now() >= deadline)
            return false;
        pollfd pfd{m_fd, POLLOUT, 0};
        if (::poll(&pfd, 1, int(kSlice.count())) <= 0)
            continue;
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

bool RawConnection::waitForPeerClose(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // Incoming data is read and thrown away. A recv result of 0 or a hard error, such as a reset,
    // counts as the peer closing.
    while (waitReadable(deadline)) {
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return true;
    }
    return false;
}

bool RawConnection::pause(std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        if (m_server->stopping())
            return false;
        // Sleeps in slices of at most 20 ms, so stop() wakes it within one slice.
        std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, deadline - Clock::now()));
    }
    return !m_server->stopping();
}

void RawConnection::reset()
{
    if (m_fd < 0)
        return;
    // Lingering on with a zero time makes close() send a reset and drop unsent data.
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // After this, a second close() or the destructor does nothing.
    m_fd = -1;
}

RawServer::RawServer(Handler handler) : m_handler(std::move(handler)) {}

RawServer::~RawServer()
{
    stop();
}

void RawServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

bool RawServer::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads the chosen port back.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 256) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    // The accept thread starts only after m_port is known.
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void RawServer::stop()
{
    // Sets the flag first so the accept loop and every connection wait end within about one slice.
    // The accept thread is joined before reap(true), so no worker can be added while the list is
    // being drained.
    m_stopping = true;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    reap(true);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

std::string RawServer::url(const std::string &scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(m_port);
}

// Binding to port 0 gets a free port; closing the socket leaves nothing listening there.
int RawServer::closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

void RawServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd pfd{m_listenFd, POLLIN, 0};
        // Uses idle slices, and poll errors, to join workers that have finished.
        if (::poll(&pfd, 1, int(kSlice.count())) <= 0) {
            reap(false);
            continue;
        }
        // A connection that goes away between poll and accept makes accept fail, and the loop
        // carries on.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++m_accepted;
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied under the lock, so setHandler on another thread cannot race with this read;
            // the connection keeps this copy.
            handler = m_handler;
        }
        // Each Worker is held by unique_ptr so its address stays fixed while its thread sets done.
        auto worker = std::make_unique<Worker>();
        Worker *self = worker.get();
        // Counted before the thread starts, so active() includes the connection at once.
        ++m_active;
        self->thread = std::thread([this, fd, handler, self] {
            {
                // The inner scope destroys the connection, closing its socket, before the count
                // drops. So active() reaching 0 means every handler socket is closed.
                RawConnection connection(fd, this);
                if (handler)
                    handler(connection);
            }
            --m_active;
            self->done = true;
        });
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.push_back(std::move(worker));
    }
}

void RawServer::reap(bool all)
{
    // Takes the chosen workers out under the lock, then joins them after the lock is released, so
    // a join never holds m_mutex. With all false, only workers marked done are taken, and their
    // threads have already finished their work.
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &worker : finished)
        worker->thread.join();
}

} // namespace corvanereliability
