/*
 * Wraps cpp-httplib's Server or SSLServer behind a recording layer. Each route added through on()
 * is wrapped, so that the request is copied into m_received under m_mutex before the test's
 * handler runs on the server thread. start() binds a free loopback port, serves from m_thread and
 * waits until the server reports that it runs. stop() first releases handlers blocked in
 * waitForRelease(), then stops and joins the thread. The same mutex guards the recorded requests
 * and the release flag that the condition variable waits on.
 */
#include "testserver.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace corvanetest {

namespace {

std::string peerSubject(const httplib::Request &request)
{
    if (!request.ssl)
        return std::string();
    // SSL_get1_peer_certificate returns a counted reference, hence the X509_free below.
    X509 *cert = SSL_get1_peer_certificate(request.ssl);
    if (!cert)
        return std::string();
    char buffer[512] = {};
    // A zeroed buffer written with one byte less than its size stays terminated; a longer subject
    // is cut.
    X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer - 1);
    X509_free(cert);
    return buffer;
}

} // namespace

std::string ReceivedRequest::header(const std::string &name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>()) {}

TestServer::TestServer(const TlsIdentity &tls)
    : m_server(std::make_unique<httplib::SSLServer>([tls](SSL_CTX &ctx) {
          // Failing to load the chain, the key or their pairing makes this setup callback return
          // false, which leaves the server invalid, so start() returns false.
          if (SSL_CTX_use_certificate_chain_file(&ctx, tls.certChainFile.c_str()) != 1 ||
              SSL_CTX_use_PrivateKey_file(&ctx, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
              SSL_CTX_check_private_key(&ctx) != 1)
              return false;
          if (tls.requestClientCert)
              SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX *) { return 1; });
          return true;
      })),
      m_https(true)
{}

TestServer::~TestServer()
{
    stop();
}

TestServer::Handler TestServer::recording(Handler handler)
{
    return
        [this, handler = std::move(handler)](const httplib::Request &request, httplib::Response &response) {
            ReceivedRequest record;
            record.method = request.method;
            record.path = request.path;
            record.target = request.target;
            record.body = request.body;
            for (const auto &part : request.files)
                record.formParts.emplace_back(part.first, part.second.content);
            record.headers = request.headers;
            record.remotePort = request.remote_port;
            record.clientCertSubject = peerSubject(request);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before the handler runs, so a handler blocked in waitForRelease() is
                // already counted in received().
                m_received.push_back(std::move(record));
            }
            handler(request, response);
        };
}

TestServer &TestServer::on(const std::string &method, const std::string &pattern, Handler handler)
{
    Handler wrapped = recording(std::move(handler));
    // A method other than these five adds no route and reports nothing.
    if (method == "GET")
        m_server->Get(pattern, wrapped);
    else if (method == "PUT")
        m_server->Put(pattern, wrapped);
    else if (method == "POST")
        m_server->Post(pattern, wrapped);
    else if (method == "DELETE")
        m_server->Delete(pattern, wrapped);
    else if (method == "PATCH")
        m_server->Patch(pattern, wrapped);
    return *this;
}

TestServer &TestServer::onAny(const std::string &pattern, Handler handler)
{
    for (const char *method : {"GET", "PUT", "POST", "DELETE", "PATCH"})
        on(method, pattern, handler);
    return *this;
}

bool TestServer::start()
{
    // A second start, or an SSL server whose setup failed, returns false.
    if (m_thread.joinable() || !m_server->is_valid())
        return false;
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(1000);
    // bind_to_any_port returns the port the kernel chose, or a non-positive value when binding
    // fails.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only works once the server runs; the socket already listens, so
    // connections made before this point wait in the backlog.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to 10 s; if the thread never reaches the running state,
    // start() returns false.
    while (!m_server->is_running() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_server->is_running();
}

void TestServer::stop()
{
    // Releasing first lets handlers waiting in waitForRelease() return, so that the server can
    // stop. The flag stays set afterwards.
    release();
    if (!m_thread.joinable())
        return;
    m_server->stop();
    m_thread.join();
}

QString TestServer::url(const QString &host) const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), host, QString::number(m_port));
}

std::vector<ReceivedRequest> TestServer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::size_t TestServer::receivedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

ReceivedRequest TestServer::last() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.empty() ? ReceivedRequest() : m_received.back();
}

void TestServer::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

bool TestServer::waitForRelease(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate absorbs spurious wakeups and returns true at once whenever m_releasing is
    // already set; nothing resets it.
    return m_released.wait_for(lock, limit, [this] { return m_releasing; });
}

void TestServer::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releasing = true;
    }
    m_released.notify_all();
}

std::string TestServer::certFile(const std::string &name)
{
    // CORVANE_TEST_CERTS_DIR is fixed at build time; nothing checks that the file exists.
    return std::string(CORVANE_TEST_CERTS_DIR) + "/" + name;
}

} // namespace corvanetest
