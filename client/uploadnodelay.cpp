/*
 * Turns TCP_NODELAY on for the process's TCP connections to a known server once a reply's body has
 * been fully handed over. watch filters replies by scheme, host and port and starts the host
 * lookup early. Its uploadProgress handler fires once per reply, after the last byte has been
 * written, and then calls apply with the host's addresses and port. apply walks /proc/self/fd and
 * changes each matching connected stream socket that does not yet have the option. addressesOf and
 * startLookup share m_lookups, a per-host cache of asynchronous lookups that is refreshed after a
 * minute and keeps its last good result.
 */
#include "uploadnodelay.h"

#include <QHostInfo>
#include <QNetworkReply>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

namespace {

// The process's open descriptors, one entry per descriptor number.
const char *const kOwnDescriptors = "/proc/self/fd";
// Qt keeps a host lookup for a minute; so do we.
constexpr qint64 kLookupLifetimeMs = 60 * 1000;

// Lets the unique_ptr close the directory on every return from apply.
struct DirCloser
{
    void operator()(DIR *dir) const { closedir(dir); }
};

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && portOf(a) == portOf(b);
}

// The peer of `fd` when it is a connected IPv4 or IPv6 stream socket at `port`.
bool peerAt(int fd, quint16 port, QHostAddress *peer)
{
    // sockaddr_storage is large enough for both IPv4 and IPv6 peers.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails at once for anything that is not a connected socket.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    quint16 peerPort = 0;
    if (address.ss_family == AF_INET)
        peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    // Other families, such as Unix sockets, leave peerPort at 0 and fail here for any nonzero
    // port.
    if (peerPort != port)
        return false;
    int type = 0;
    socklen_t typeLength = sizeof type;
    // Excludes connected datagram sockets that share the same peer and port.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return false;
    peer->setAddress(reinterpret_cast<const sockaddr *>(&address));
    return true;
}

bool isPeer(const QHostAddress &address, const QList<QHostAddress> &peers)
{
    for (const QHostAddress &peer : peers) {
        if (peer.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

} // namespace

UploadNoDelay::UploadNoDelay(QObject *parent) : QObject(parent) {}

void UploadNoDelay::watch(QNetworkReply *reply, const QUrl &server)
{
    if (!reply || !sameServer(reply->url(), server))
        return;
    // A literal address costs nothing; a name's lookup starts now so that its result is
    // there by the time the body has gone out.
    addressesOf(server.host());
    connect(
        reply, &QNetworkReply::uploadProgress, this,
        [this, reply, server](qint64 sent, qint64 total) {
            // The signal fires many times; only the final one with a known, nonzero total counts.
            // Body-less requests report a total of 0 and never act.
            if (total <= 0 || sent != total)
                return;
            // Disconnecting first makes apply run at most once per reply.
            disconnect(reply, &QNetworkReply::uploadProgress, this, nullptr);
            // The reply's URL may have changed since watch, for example after a redirect to
            // another server.
            if (!sameServer(reply->url(), server))
                return;
            const QList<QHostAddress> peers = addressesOf(server.host());
            // While the first lookup is still running the list is empty and this reply changes
            // nothing.
            if (!peers.isEmpty())
                apply(peers, quint16(portOf(server)));
        },
        Qt::DirectConnection);
}

int UploadNoDelay::apply(const QList<QHostAddress> &peers, quint16 port)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(kOwnDescriptors));
    if (!dir)
        return 0;
    // The directory's own descriptor is open during the scan and is skipped.
    const int own = dirfd(dir.get());
    int changed = 0;
    while (const dirent *entry = readdir(dir.get())) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Names like "." and ".." leave end at the start of the name and are skipped.
        if (end == entry->d_name || *end != '\0' || number == own)
            continue;
        const int fd = int(number);
        QHostAddress peer;
        if (!peerAt(fd, port, &peer) || !isPeer(peer, peers))
            continue;
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        // getsockopt fails for non-TCP sockets; sockets that already have the option are skipped,
        // so the count covers only new changes.
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0 || noDelay != 0)
            continue;
        noDelay = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0)
            ++changed;
    }
    return changed;
}

QList<QHostAddress> UploadNoDelay::addressesOf(const QString &host)
{
    // A literal address parses to a non-null QHostAddress and needs no lookup.
    const QHostAddress literal(host);
    if (!literal.isNull())
        return {literal};
    // operator[] inserts an empty entry the first time a host is asked for.
    Lookup &lookup = m_lookups[host];
    // A new lookup starts only when none is running and the last one either never finished or
    // finished over 60 s ago.
    if (!lookup.running && (!lookup.age.isValid() || lookup.age.hasExpired(kLookupLifetimeMs)))
        startLookup(host);
    return lookup.addresses;
}

void UploadNoDelay::startLookup(const QString &host)
{
    // running is set before the call, so repeated calls while it runs do not start a second
    // lookup.
    m_lookups[host].running = true;
    QHostInfo::lookupHost(host, this, [this, host](const QHostInfo &info) {
        Lookup &lookup = m_lookups[host];
        lookup.running = false;
        // The age restarts even after a failure, so a failed host is looked up again only after a
        // minute.
        lookup.age.start();
        // A failed lookup keeps what the last one found.
        if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
            lookup.addresses = info.addresses();
    });
}
