#include "connectwatch.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QtEndian>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// When the request was issued, in steady-clock milliseconds. The highest attribute number
// Qt leaves to applications, far from those the client numbers upwards from User.
constexpr QNetworkRequest::Attribute kIssuedAttribute = QNetworkRequest::UserMax;
// Requests that outlived the time-out without a hung connection are looked at again this
// often (a share of the time-out), in case one of their connections hangs later.
constexpr int kLookAgainShare = 4;
constexpr int kShortestWaitMs = 10;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct DirCloser
{
    void operator()(DIR *dir) const { closedir(dir); }
};

// The inodes of this process's TCP sockets whose SYN is still unanswered. Asked of each
// descriptor itself, which is cheap; the kernel's socket table, which lists every socket of
// the system, is read only when one is found.
QSet<quint64> ownConnecting()
{
    QSet<quint64> inodes;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir)
        return inodes;
    const int own = dirfd(dir.get());
    char path[64];
    char target[64];
    while (const dirent *entry = readdir(dir.get())) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == own)
            continue;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        // Fails at once for anything that is not a TCP socket.
        if (getsockopt(int(number), IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 ||
            info.tcpi_state != TCP_SYN_SENT)
            continue;
        std::snprintf(path, sizeof path, "/proc/self/fd/%ld", number);
        const ssize_t length = readlink(path, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            inodes.insert(inode);
    }
    return inodes;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), as the kernel's table prints
// them: each 32-bit word of the address in the machine's byte order, the port as a number.
bool parseEndpoint(const QByteArray &text, ConnectWatch::Endpoint *endpoint)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xFFFF)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < colon / 8; ++word) {
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8) {
        quint32 networkOrder = 0;
        std::memcpy(&networkOrder, bytes, 4);
        endpoint->address.setAddress(qFromBigEndian(networkOrder));
    } else {
        endpoint->address.setAddress(bytes);
    }
    endpoint->port = quint16(port);
    return true;
}

// The peers of the sockets `inodes` in /proc/net/tcp or tcp6.
void peersOf(const char *table, const QSet<quint64> &inodes, QList<ConnectWatch::Endpoint> *peers)
{
    QFile file{QString::fromLatin1(table)};
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The kernel's tables report no size: read to the end rather than asking for it.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) { // 0 is the heading
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl local remote st tx:rx tr:when retransmits uid timeout inode ...
        if (fields.size() < 10)
            continue;
        bool ok = false;
        if (!inodes.contains(fields.at(9).toULongLong(&ok)) || !ok)
            continue;
        ConnectWatch::Endpoint peer;
        if (parseEndpoint(fields.at(2), &peer))
            peers->append(peer);
    }
}

bool heardFrom(QNetworkReply *reply)
{
    return reply->isFinished() || reply->bytesAvailable() > 0 ||
           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

ConnectWatch::ConnectWatch(Running running, End end, Addresses addresses, QObject *parent)
    : QObject(parent), m_running(std::move(running)), m_end(std::move(end)), m_addresses(std::move(addresses))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ConnectWatch::look, Qt::DirectConnection);
}

void ConnectWatch::setTimeout(int ms)
{
    m_timeoutMs = std::max(ms, 0);
    if (m_timeoutMs == 0)
        m_timer.stop();
}

void ConnectWatch::watch(QNetworkRequest *request)
{
    if (m_timeoutMs <= 0)
        return;
    request->setAttribute(kIssuedAttribute, steadyMs());
    if (!m_timer.isActive())
        m_timer.start(m_timeoutMs);
}

QList<ConnectWatch::Endpoint> ConnectWatch::connecting()
{
    QList<Endpoint> peers;
    const QSet<quint64> inodes = ownConnecting();
    if (inodes.isEmpty())
        return peers;
    peersOf("/proc/net/tcp", inodes, &peers);
    peersOf("/proc/net/tcp6", inodes, &peers);
    return peers;
}

void ConnectWatch::look()
{
    if (m_timeoutMs <= 0)
        return;
    const qint64 now = steadyMs();
    qint64 next = LLONG_MAX;
    QList<QNetworkReply *> due;
    for (QNetworkReply *reply : m_running()) {
        const QVariant issued = reply->request().attribute(kIssuedAttribute);
        if (!issued.isValid() || heardFrom(reply))
            continue;
        const qint64 at = issued.toLongLong() + m_timeoutMs;
        if (at <= now)
            due.append(reply);
        else
            next = std::min(next, at);
    }
    if (!due.isEmpty()) {
        const QList<Endpoint> hung = connecting();
        for (QNetworkReply *reply : due) {
            const QUrl url = reply->url();
            const quint16 port = quint16(portOf(url));
            const QHostAddress literal(url.host());
            const QList<QHostAddress> addresses =
                literal.isNull() ? m_addresses(url.host()) : QList<QHostAddress>{literal};
            const bool hangs = std::any_of(hung.begin(), hung.end(), [&](const Endpoint &endpoint) {
                return endpoint.port == port &&
                       std::any_of(addresses.begin(), addresses.end(), [&](const QHostAddress &address) {
                           return address.isEqual(endpoint.address, QHostAddress::ConvertV4MappedToIPv4);
                       });
            });
            if (hangs)
                m_end(reply);
        }
        next = std::min(next, now + std::max(m_timeoutMs / kLookAgainShare, kShortestWaitMs));
    }
    if (next != LLONG_MAX)
        m_timer.start(int(std::max<qint64>(next - now, kShortestWaitMs)));
}
