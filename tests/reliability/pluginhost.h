#pragma once

// Drives the plug-in the way the host does: loads libCorVane.so.1 through the plug-in
// manager, configures and starts it, sends request messages by key and collects the
// response records the requesters receive. Also watches the host's event loop.

#include "configscope.h"

#include "networkrequest.h"
#include "networkresponse.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

class Proxy;

namespace corvanereliability {

// The request key of an operation.
std::string requestKey(ReqEvent event, Operation operation);
// Every operation the plug-in serves, as (key, event, operation, sample request members).
struct OperationCase
{
    std::string key;
    QString label;
    QJsonObject members;
};
QList<OperationCase> operations();

class PluginHost : public QObject
{
public:
    PluginHost();
    ~PluginHost() override;

    // Loads the plug-in library (once per process); false with *error when it cannot.
    static bool load(QString *error);

    // Settings for a plain-HTTP server on 127.0.0.1:port, the plug-in enabled and account 1
    // ("alice") signing in with Basic credentials; `extra` adds to them or overrides them.
    static QMap<QString, QString> serverSettings(quint16 port, const QMap<QString, QString> &extra = {});

    // Settings for the next start() and every request after it; kept until destruction and
    // applied again at every start (stopping the plug-in withdraws its keys).
    void set(const QMap<QString, QString> &values);
    void set(const QString &key, const QString &value) { set(QMap<QString, QString>{{key, value}}); }
    corvanetest::ConfigScope &config() { return m_config; }

    // Starts the plug-in and lets the event loop make (or refuse) its client. Returns the
    // client the proxy manager made, or null when it made none.
    Proxy *start();
    // Stops the plug-in, drops its client and runs the deferred deletions.
    void stop();
    Proxy *client() const;

    // Sends a request message as a requester does; false when the host found no handler.
    bool send(const std::string &key, const QJsonObject &members, quint32 seq);
    bool cancel(quint32 seq);

    // Response records received, by sequence number.
    int answers(quint32 seq) const { return m_counts.value(seq); }
    NetWorkResponse last(quint32 seq) const { return m_last.value(seq); }
    int total() const { return m_total; }
    void clearAnswers();

private:
    corvanetest::ConfigScope m_config;
    QMap<QString, QString> m_settings;
    QMap<quint32, int> m_counts;
    QMap<quint32, NetWorkResponse> m_last;
    int m_total = 0;
};

// Ticks every 10 ms and keeps the longest gap between two ticks.
class LoopWatch : public QObject
{
public:
    LoopWatch();
    void restart();
    qint64 maxGapMs() const { return m_maxGap; }
    int ticks() const { return m_ticks; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGap = 0;
    int m_ticks = 0;
};

// Runs the event loop for `ms` milliseconds.
void runFor(int ms);

} // namespace corvanereliability
