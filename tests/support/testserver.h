#pragma once

// A loopback HTTP or HTTPS server for tests: binds 127.0.0.1 on a free port, serves
// from its own thread, records every request its routes receive and stops in its
// destructor.

#include <httplib.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanetest {

struct ReceivedRequest
{
    std::string method;
    std::string path;   // decoded path
    std::string target; // path and query as on the request line
    std::string body;   // empty for multipart/form-data, whose parts are in formParts
    std::vector<std::pair<std::string, std::string>> formParts; // (name, content), by name
    httplib::Headers headers;
    int remotePort = -1;
    // HTTPS with client certificates requested: the subject of the certificate the
    // client presented, empty when it presented none.
    std::string clientCertSubject;

    bool hasHeader(const std::string &name) const { return headers.find(name) != headers.end(); }
    // The first value of `name`, empty when absent.
    std::string header(const std::string &name) const;
};

// Certificate and key of an HTTPS server.
struct TlsIdentity
{
    std::string certChainFile; // PEM: the server certificate, then any chain certificates
    std::string keyFile;
    bool requestClientCert = false; // ask for (but do not require or verify) a client certificate
};

class TestServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    TestServer();                                // HTTP
    explicit TestServer(const TlsIdentity &tls); // HTTPS
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Routes, added before start(). `pattern` is a regular expression over the path.
    TestServer &on(const std::string &method, const std::string &pattern, Handler handler);
    // The same handler for GET, PUT, POST, DELETE and PATCH.
    TestServer &onAny(const std::string &pattern, Handler handler);

    // Binds and serves; false when the port cannot be bound or the TLS files do not load.
    bool start();
    // Idempotent; releases handlers blocked in waitForRelease() first.
    void stop();

    int port() const { return m_port; }
    bool isHttps() const { return m_https; }
    // "http://127.0.0.1:<port>" (or https, or the given host).
    QString url(const QString &host = QStringLiteral("127.0.0.1")) const;

    std::vector<ReceivedRequest> received() const;
    std::size_t receivedCount() const;
    ReceivedRequest last() const;
    void clearReceived();

    // For slow handlers: waits until release(), stop() or `limit` has passed; true
    // unless the time ran out.
    bool waitForRelease(std::chrono::milliseconds limit);
    // Lets every handler waiting in waitForRelease() go on, now and later.
    void release();

    // A file of tests/support/certs.
    static std::string certFile(const std::string &name);

private:
    Handler recording(Handler handler);

    std::unique_ptr<httplib::Server> m_server;
    bool m_https = false;
    int m_port = -1;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::vector<ReceivedRequest> m_received;
    std::condition_variable m_released;
    bool m_releasing = false;
};

} // namespace corvanetest
