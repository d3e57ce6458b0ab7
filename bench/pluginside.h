#pragma once

#include "requestside.h"

#include <QJsonObject>
#include <QMap>
#include <QMetaObject>
#include <QString>

#include <string>
#include <unordered_set>

class PluginHost;

// The bench's settings for the plug-in: a plain-HTTP server on 127.0.0.1 and account 1
// signing in with Basic credentials.
struct BenchPluginSettings
{
    int port = 0;
    QString user = QStringLiteral("benchuser");
    QString password = QStringLiteral("benchpass");
    int expirySeconds = 120; // longer than any measure holds a request

    QMap<QString, QString> values() const;
};

// Loads, configures and starts the plug-in through the embedding library, as the host
// does; false with *error when it cannot.
bool startBenchPlugin(PluginHost &host, const QString &libraryPath, const BenchPluginSettings &settings,
                      QString *error);

// The plug-in's road: request message -> translator -> client -> server -> reply
// message -> response translator -> response record. Seen from outside, as a requester
// sees it: what is pending is what was sent and not yet answered.
class PluginSide : public RequestSide
{
public:
    explicit PluginSide(PluginHost &host);
    // Another request: `key` with the request object `request`.
    PluginSide(PluginHost &host, const std::string &key, const QJsonObject &request);
    ~PluginSide() override;

    QString name() const override { return QStringLiteral("plug-in"); }
    void issue(quint32 seq) override;
    void cancel(quint32 seq) override;
    std::size_t pending() const override { return m_unanswered.size(); }

    // The get-call-logs request key and the request object the measures send.
    static std::string callLogsKey();
    static QJsonObject callLogsRequest();

private:
    PluginHost &m_host;
    std::string m_key;
    QString m_replyKey;
    QJsonObject m_request;
    std::unordered_set<quint32> m_unanswered;
    QMetaObject::Connection m_responses;
};
