#pragma once

// h2o, a real HTTP/2 server from Debian's packages, as a child process on 127.0.0.1 over TLS
// with the test certificate: HTTP/2 by ALPN, HTTP/1.1 too. It serves a folder of its own under
// /static/ (compressed when the client accepts it) and hands every other path, as it is, to a
// backend on 127.0.0.1 over HTTP/1.1. Every answer
// is written to an access log that tells the protocol and the connection it went over.

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace corvanetest {

class H2oServer
{
public:
    // One access-log line.
    struct Logged
    {
        QString protocol; // "HTTP/2" or "HTTP/1.1"
        int status = 0;
        QString connection;   // h2o's connection id
        bool resumed = false; // the connection's TLS session was resumed, not a full handshake
        QString encoding;     // the answer's Content-Encoding, "-" when none
        QString path;
    };

    H2oServer() = default;
    ~H2oServer();
    H2oServer(const H2oServer &) = delete;
    H2oServer &operator=(const H2oServer &) = delete;

    // The h2o program; empty when it is not installed.
    static QString program();

    // Starts h2o in front of the backend at `backendPort` and waits (bounded) until it
    // accepts connections. False with *why. Unless `keepBackendConnections`, every request
    // reaches the backend on a connection of its own, so that a backend with few threads is not
    // held by idle kept-alive connections.
    bool start(int backendPort, QString *why, bool keepBackendConnections = false);

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    // The folder served under /static/.
    QString staticDir() const;

    QList<Logged> accessLog() const;
    // Connections among `lines` that began with a full TLS handshake.
    static int fullHandshakes(const QList<Logged> &lines);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace corvanetest
