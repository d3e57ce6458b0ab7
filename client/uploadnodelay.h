#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkReply;

// Qt writes a request's head and its body in two writes and leaves Nagle's algorithm on for
// its HTTP sockets, so on a kept-alive connection the body waits for the server's delayed
// ACK (about 40 ms against a Linux server, up to 200 ms elsewhere). Once a reply's body has
// been handed to the socket, this turns TCP_NODELAY on for the process's TCP connections to
// that server which do not have it yet: the held body leaves at once, and later requests on
// the connection no longer wait. The sockets belong to Qt's network thread and are not
// exported, so they are found through the process's descriptors. Without /proc, or when no
// connection matches, nothing changes and requests behave as before.
class UploadNoDelay : public QObject
{
    Q_OBJECT

public:
    explicit UploadNoDelay(QObject *parent = nullptr);

    // Watches `reply`, sent to `server` (scheme, host and port). Replies to any other server,
    // and replies without a body, are left alone.
    void watch(QNetworkReply *reply, const QUrl &server);

    // Turns TCP_NODELAY on for each connected TCP socket of this process whose peer is one of
    // `peers` at `port` and that does not have it yet; how many it changed (0 without /proc).
    static int apply(const QList<QHostAddress> &peers, quint16 port);

    // The addresses `host` stands for: the address itself for a literal, else the last
    // lookup's result (a lookup starts when there is none or it is over a minute old);
    // empty while the first lookup runs.
    QList<QHostAddress> addressesOf(const QString &host);

private:
    struct Lookup
    {
        QList<QHostAddress> addresses;
        QElapsedTimer age;
        bool running = false;
    };

    void startLookup(const QString &host);

    QHash<QString, Lookup> m_lookups;
};
