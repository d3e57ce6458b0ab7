#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QNetworkReply;
class QNetworkRequest;

// The connect time-out. Qt 5 carries one only in a network configuration given to the access
// manager, and with it the manager opens a network session whose bookkeeping runs for every
// request. Instead, requests are stamped when they are issued and looked at now and then
// while they run: one that has heard nothing from its server for the whole time-out, while a
// TCP connection of this process to that server is still being set up (its SYN unanswered),
// is ended. A slow server that did accept the connection is never cut here; the request
// time-out covers it. The sockets belong to Qt's network thread and are not exported, so
// they are found through the process's descriptors and the kernel's socket table; without
// /proc nothing is ever ended.
class ConnectWatch : public QObject
{
    Q_OBJECT

public:
    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
    };
    // The replies running now (the looks stop when there are none).
    using Running = std::function<QList<QNetworkReply *>()>;
    // Ends a reply whose connect hung.
    using End = std::function<void(QNetworkReply *)>;
    // The addresses a host name stands for (empty while unknown).
    using Addresses = std::function<QList<QHostAddress>(const QString &host)>;

    ConnectWatch(Running running, End end, Addresses addresses, QObject *parent = nullptr);

    // In milliseconds; 0 or less: no connect time-out.
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }

    // Stamps `request`, about to be issued, with the time; looks start if they were idle.
    void watch(QNetworkRequest *request);

    // This process's TCP sockets whose connection is still being set up, by their peer.
    static QList<Endpoint> connecting();

private:
    void look();

    Running m_running;
    End m_end;
    Addresses m_addresses;
    QTimer m_timer;
    int m_timeoutMs = 0;
};
