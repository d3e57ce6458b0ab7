/*
 * Runs an h2o process in front of a backend, for tests. It serves TLS on a free loopback port,
 * reverse-proxies to the backend port and serves a compressed static folder, with its config and
 * logs in a temporary folder. start writes the config, launches h2o, then polls until the port
 * accepts a connection, the process exits or ten seconds pass. accessLog parses the log in the
 * configured field order, and fullHandshakes counts the connections that began with a full TLS
 * handshake. The destructor asks the process to terminate, then kills it.
 */
#include "h2oserver.h"

#include "loopbackaddress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanetest {

namespace {

constexpr int kStartLimitMs = 10000;

// A port that was free a moment ago.
int freePort()
{
    // Binding to port 0 lets the kernel choose a port, which getsockname reads back. The socket is
    // then closed, so another process may take the port before h2o binds it. 0 is returned on any
    // failure.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = corvanetest::loopbackAddress(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    // A successful connect means something is listening. The socket is closed at once without
    // sending data.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = corvanetest::loopbackAddress(quint16(port));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

H2oServer::~H2oServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The process first gets a request to terminate with five seconds to exit. Only after that is
    // it killed, with two more seconds to wait.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString H2oServer::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("h2o"));
}

QString H2oServer::staticDir() const
{
    return m_dir.filePath(QStringLiteral("www"));
}

bool H2oServer::start(int backendPort, QString *why, bool keepBackendConnections)
{
    if (program().isEmpty()) {
        *why = QStringLiteral("h2o is not installed (scripts/setup.sh installs it)");
        return false;
    }
    // A port of 0 means freePort failed, which the next check turns into an error.
    m_port = freePort();
    if (!m_dir.isValid() || !QDir().mkpath(staticDir()) || m_port == 0) {
        *why = QStringLiteral("no temporary folder or no free port for h2o");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("h2o.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("h2o.conf not written");
        return false;
    }
    // As root, h2o would switch to "nobody", who cannot read this private folder.
    if (geteuid() == 0)
        file.write("user: root\n");
    const QString certs = QStringLiteral(CORVANE_TEST_CERTS_DIR);
    // The arg calls fill the lowest remaining markers in turn. %1 gets the port, then the
    // three-argument call fills %2 with certs, %3 with the folder and %4 with the static folder,
    // then %5 gets the backend port and %6 the keep-alive. The log format's %H, %s and %{...} are
    // not numbered markers, so they pass through.
    file.write(QStringLiteral(
                   "listen:\n"
                   "  host: 127.0.0.1\n"
                   "  port: %1\n"
                   "  ssl:\n"
                   "    certificate-file: %2/selfsigned.pem\n"
                   "    key-file: %2/selfsigned.key\n"
                   "    ocsp-update-interval: 0\n"
                   "error-log: %3/error.log\n"
                   "access-log:\n"
                   "  path: %3/access.log\n"
                   "  format: \"%H %s %{connection-id}x %{ssl.session-reused}x %{content-encoding}o %U\"\n"
                   "hosts:\n"
                   "  default:\n"
                   "    paths:\n"
                   "      /static:\n"
                   "        file.dir: %4\n"
                   "        compress: ON\n"
                   "      /:\n"
                   "        proxy.reverse.url: http://127.0.0.1:%5/\n"
                   "        proxy.timeout.keepalive: %6\n")
                   .arg(m_port)
                   .arg(certs, m_dir.path(), staticDir())
                   .arg(backendPort)
                   .arg(keepBackendConnections ? 60000 : 0)
                   .toUtf8());
    file.close();
    // Standard error is merged into output, so the failure message below includes whatever h2o
    // printed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program(), {QStringLiteral("-c"), config});
    QElapsedTimer clock;
    clock.start();
    // The loop also stops as soon as the process exits, rather than waiting out the full limit.
    while (clock.elapsed() < kStartLimitMs && m_process.state() != QProcess::NotRunning) {
        if (accepts(m_port))
            return true;
        QThread::msleep(20);
    }
    // Gives the process up to 100 ms to deliver output, so the error text is not empty merely
    // because it had not arrived yet.
    m_process.waitForReadyRead(100);
    *why = QStringLiteral("h2o did not start: %1").arg(QString::fromUtf8(m_process.readAll()).trimmed());
    return false;
}

QList<H2oServer::Logged> H2oServer::accessLog() const
{
    QList<Logged> lines;
    QFile file(m_dir.filePath(QStringLiteral("access.log")));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // Fields follow the configured format: protocol, status, connection id, session-reused flag,
    // content encoding and path. Lines with fewer than six fields, such as the empty piece after
    // the last newline, are skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 6)
            continue;
        lines.append({QString::fromLatin1(fields.at(0)), fields.at(1).toInt(),
                      QString::fromLatin1(fields.at(2)), fields.at(3) == "1",
                      QString::fromLatin1(fields.at(4)), QString::fromLatin1(fields.at(5))});
    }
    return lines;
}

int H2oServer::fullHandshakes(const QList<Logged> &lines)
{
    QSet<QString> full;
    // A connection counts once if any of its requests was not resumed. For example, lines (1, not
    // resumed), (1, not resumed) and (2, resumed) give 1.
    for (const Logged &line : lines) {
        if (!line.resumed)
            full.insert(line.connection);
    }
    return full.size();
}

} // namespace corvanetest
