#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>

#include <memory>

// The loopback server as a child process (this program in `--serve` mode), and its
// control paths. A separate process keeps the server's threads and memory out of the
// figures of the process being measured.
class ServerControl
{
public:
    struct Stats
    {
        int held = 0;
        long served = 0;
    };
    struct Captured
    {
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers; // in the order the server saw them
    };

    ServerControl() = default;
    ~ServerControl();

    struct TlsStats
    {
        long handshakes = 0;
        long resumed = 0;
    };

    // Starts `program --serve` (with `tls`, over HTTPS) and waits (bounded) for its port.
    // False on failure.
    bool launch(const QString &program, QString *error, bool tls = false);
    // Talks to a server someone else started.
    void attach(int port) { m_port = port; }
    void shutdown();

    int port() const { return m_port; }
    QString baseUrl() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port);
    }

    bool hold();
    bool release();
    bool stats(Stats *out);
    bool armCapture();
    bool captured(Captured *out);
    // Every n-th answer from now on comes late (0: none).
    bool slowEvery(int n);
    bool tlsStats(TlsStats *out);

private:
    bool command(const char *name, QByteArray *reply = nullptr);

    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    bool m_tls = false;
};
