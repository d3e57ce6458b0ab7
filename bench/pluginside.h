#pragma once

#include "requestside.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QString>

#include <string>

class CorvaneClient;

// The plug-in loaded the way the host loads it: the real library through the plug-in
// manager, configured through the configuration store, started, and its client made
// by the proxy manager on the event loop.
class PluginHost
{
public:
    struct Settings
    {
        int port = 0;
        QString user = QStringLiteral("benchuser");
        QString password = QStringLiteral("benchpass");
        int expirySeconds = 120; // longer than any measure holds a request
    };

    // Loads, configures and starts the plug-in; false (with *error) when it cannot.
    bool start(const QString &libraryPath, const Settings &settings, QString *error);
    // Stops the plug-in and drops its client, so that no access manager outlives the
    // application object.
    void stop();

    // The running client, or null.
    CorvaneClient *client() const;
    // Drops the client (its translators stay, as they live for the process).
    void dropClient();
    // Has the proxy manager make a client again; false when none appears in time.
    bool makeClient(QString *error);

    bool started() const { return m_started; }

private:
    bool m_started = false;
};

// The plug-in's road: request message -> translator -> client -> server -> reply
// message -> response translator -> response record.
class PluginSide : public RequestSide
{
public:
    explicit PluginSide(const PluginHost &host);
    // Another request: `key` with the request object `request`.
    PluginSide(const PluginHost &host, const std::string &key, const QJsonObject &request);
    ~PluginSide() override;

    QString name() const override { return QStringLiteral("plug-in"); }
    void issue(quint32 seq) override;
    void cancel(quint32 seq) override;
    std::size_t pending() const override;

    // The get-call-logs request key and the request object the measures send.
    static std::string callLogsKey();
    static QJsonObject callLogsRequest();

private:
    const PluginHost &m_host;
    std::string m_key;
    QString m_replyKey;
    QJsonObject m_request;
    QMetaObject::Connection m_responses;
};
