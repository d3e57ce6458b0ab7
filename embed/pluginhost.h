#pragma once

#include "networkresponse.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <string>

class Proxy;

// Embeds the CorVane plug-in in this process the way a telephone's host does, one step
// per call: load the library, apply settings, start the plug-in, wait (on the event
// loop, with a deadline) for the proxy manager to make its client, send request
// messages, receive their response records, cancel, stop, drop the clients, unload.
// The command line, the demo, the benchmarks and the tests all embed it through here.
class PluginHost : public QObject
{
    Q_OBJECT

public:
    // The name the plug-in registers its factory under.
    static const std::string kPluginName;
    // How long start() waits for the client by default: the start notice is queued, so
    // one turn of the event loop normally decides; the rest is room for a loaded machine.
    static constexpr int kClientWaitMs = 10000;

    enum class StartOutcome
    {
        ClientMade, // client() is the plug-in's client
        Refused,    // the proxy manager refused refusedUrl() (empty: no server address)
        NoClient,   // no decision before the deadline
        NotStarted, // no plug-in of that name is registered
    };

    // The outcome of one request sent with exchange().
    struct Exchange
    {
        enum class Kind
        {
            Answered,  // `response` holds the record
            NoHandler, // nobody serves the request key
            TimedOut,  // no record within the wait
        };
        Kind kind = Kind::TimedOut;
        NetWorkResponse response;
        qint64 elapsedUs = 0;
        bool cancelSent = false; // the cancel asked for by `cancelAfterMs` went out
    };

    PluginHost();
    // Stops the plug-in and drops its clients: no access manager may outlive the
    // application object.
    ~PluginHost() override;
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // Loads a plug-in library (once per process; loading it again changes nothing) and
    // checks that it registered the plug-in. False with *error naming the cause.
    static bool load(const QString &libraryPath, QString *error);

    // Settings kept by this host: applied at once and again before every start, since
    // stopping the plug-in withdraws the keys it declared.
    void applySettings(const QMap<QString, QString> &values);
    // Applies the key=value lines of a settings file, once (ConfigMgr::loadSettingsFile).
    bool applySettingsFile(const QString &path, QString *error);

    // Starts the plug-in and waits for the proxy manager to make or refuse its client.
    StartOutcome start(int timeoutMs = kClientWaitMs);
    bool started() const { return m_started; }
    QString refusedUrl() const { return m_refusedUrl; }
    // The client the proxy manager made for the plug-in's server, or null.
    Proxy *client() const;
    // After dropClients(): asks the proxy manager for a client again, as a new start
    // notice does, and waits for it. False when none appears.
    bool remakeClient(int timeoutMs = kClientWaitMs);

    // Sends a request message as a requester does; false when the host found no handler.
    bool send(const std::string &key, const QJsonObject &members, quint32 seq);
    // Asks the plug-in to cancel the request `seq`.
    bool cancel(quint32 seq);
    // Sends one request and runs the event loop until its response record arrives (reply
    // key and sequence number both match) or `waitMs` pass; `cancelAfterMs` >= 0 sends
    // a cancel for it that long after.
    Exchange exchange(const std::string &key, const QJsonObject &members, quint32 seq, int cancelAfterMs,
                      int waitMs);

    // Response records received since construction or clearAnswers(), by sequence number;
    // kept unless setKeepAnswers(false) (a long run that counts its answers itself).
    void setKeepAnswers(bool keep) { m_keepAnswers = keep; }
    int answers(quint32 seq) const { return m_counts.value(seq); }
    NetWorkResponse last(quint32 seq) const { return m_last.value(seq); }
    int total() const { return m_total; }
    void clearAnswers();

    // Stops the plug-in (its clients stay until dropClients()).
    void stop();
    // Destroys the clients and runs the deferred deletions.
    void dropClients();
    // Stops the plug-in, drops its clients and destroys the plug-in object. The library
    // stays mapped: its singletons live until the process ends.
    void unload();

signals:
    // Every response record a requester receives, with its reply key.
    void response(const QString &replyKey, const NetWorkResponse &record);

private:
    void onResponse(const QString &replyKey, const NetWorkResponse &record);

    QMap<QString, QString> m_settings;
    bool m_started = false;
    QString m_refusedUrl;
    QMap<quint32, int> m_counts;
    QMap<quint32, NetWorkResponse> m_last;
    int m_total = 0;
    bool m_keepAnswers = true;
};
