#pragma once

#include "connectwatch.h"
#include "httpmessage.h"
#include "inflightrequest.h"
#include "proxymanager.h"
#include "replybudget.h"
#include "timermanager.h"
#include "uploadnodelay.h"

#include <QMap>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class ConfigMgr;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The plug-in's HTTP client to the call-services server. The host's proxy manager
// creates it through the creator that registCreator() hands over and owns it.
class CorvaneClient : public Proxy
{
    Q_OBJECT

public:
    // One request in flight, with its reply, message, deadline and redirect chain. It ends
    // through end(), which answers its requester once.
    using Request = corvaneclient::InFlightRequest;
    // Several requests may run under one sequence number; each has its own entry, in the
    // order they were sent.
    using RequestTable = std::multimap<unsigned int, std::unique_ptr<Request>>;

    CorvaneClient(QString url, ProxyType clientType);
    ~CorvaneClient() override;

public slots:
    // Own virtual operations, in this order: connectTo, generateRealUrl, initSslConfig,
    // onSettingsChanged. connectTo() without an argument keeps baseUrl as it is.
    virtual void connectTo(QString url = QString());

public:
    virtual QString generateRealUrl();
    virtual void initSslConfig(QString certPath, QString keyPath, QString caDir);

    static void registCreator();
    static void registUrlFunc();
    static void registValidator(ProxyType type);
    // What the registered server-URL function and URL validators answer.
    static QString serverUrl();
    static bool acceptsUrl(ProxyType type, const QString &url);

    // Issues `request` for `msg`; null when nothing was sent.
    QNetworkReply *send(QNetworkRequest *request, const HttpMessage &msg);
    // Follows a redirect; true when a follow-up request was sent.
    bool redirected(QNetworkReply *reply, unsigned int seq);

    void initConfig();
    void initUserAgent();

    // Read access for the host and tests.
    ProxyType proxyType() const { return type; }
    const QString &currentUserAgent() const { return userAgent; }
    // The configuration the next HTTPS request gets; built now when it was not yet.
    const QSslConfiguration &currentSslConfig() { return sslConfiguration(); }
    // Whether the TLS configuration has been built (an HTTP client normally never builds it).
    bool sslConfigBuilt() const { return sslConfig.has_value(); }
    // The connect time-out in milliseconds (0: none).
    int connectTimeout() const { return connectWatch.timeout(); }
    QNetworkAccessManager *accessManager() const { return manager; }
    const RequestTable &inFlight() const { return requests; }

public slots:
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void onReply(QNetworkReply *reply);
    void onEncrypted(QNetworkReply *reply);
    void onAuth(QNetworkReply *, QAuthenticator *);
    void sendReqest(const HttpMessage &);
    void startTimer(const QString &, TimerId id, qint64 tick, qint64 interval);
    void stopTimer(const QString &);
    void onTimeOut(const QString &module, const TimerId &id);
    void onReqCanceled(const QString &, unsigned int);
    // The argument is unnamed in the meta-object: the map of changed keys.
    virtual void onSettingsChanged(const QMap<QString, QString> &);

private:
    // How a request ends.
    enum class Ending
    {
        // Answered with a status and body.
        Answer,
        // Cancelled, timed out or dropped: status 4, and the "request canceled" line.
        Abandon,
        // The client goes: no answer at all.
        Silent,
    };
    // The one way a request ends: out of the table (its sequence number's timer set for what
    // is left), its reply let go of, then its one answer.
    void end(RequestTable::iterator entry, Ending ending, int status = 0, const QString &body = QString());
    QNetworkReply *send(QNetworkRequest *request, const HttpMessage &msg,
                        corvaneclient::RequestSecrets secrets);
    // Issues `request` for the request in flight on `connections` and watches its reply.
    QNetworkReply *issue(Request &request, QNetworkRequest *network, QNetworkAccessManager *connections);
    // The reply's head or body arrived: a body that fails its checks ends the request now.
    void readBody(Request *request, bool headOnly);
    // Ends the request with code 0 for the failure its body decoder found (logged here).
    void endForBody(RequestTable::iterator entry);
    // Connections of their own for a chain that leaves its origin.
    QNetworkAccessManager *makeOwnConnections();

    // Ends the requests running under `seq` (each requester gets status 4): takes them out
    // of the table, sets the timer for what is left, then aborts their replies. With
    // `onlyDue`, only those whose time has run out (or, when none has, the one due first).
    // False when nothing ran under `seq`.
    bool abandon(unsigned int seq, bool onlyDue = false);
    // Sets the timer of `seq` for the first deadline among its running requests, or stops
    // it when none is left.
    void armTimer(unsigned int seq);
    RequestTable::iterator entryOf(const QNetworkReply *reply, unsigned int seq);
    // A reply that ended with an interim (1xx) status leaves the rest of its answer on its
    // connection: every connection is dropped, and the requests running on them end. Chains
    // on connections of their own are left alone unless `ownToo` (a changed TLS rule).
    void dropConnections(bool ownToo = true);
    RequestTable::iterator entryOf(const Request *request);
    // The TLS configuration, built from the device's certificate material when first needed:
    // building one loads and initialises the TLS library, which an HTTP client never uses.
    const QSslConfiguration &sslConfiguration();
    // "CvOvqHttp2Enable": HTTPS requests may use HTTP/2 (one connection for all of them).
    bool http2Allowed() const;
    // The replies of the requests in flight, and the end of one whose connect hung.
    QList<QNetworkReply *> runningReplies() const;
    void endHungConnect(QNetworkReply *reply);

    ProxyType type;
    QNetworkAccessManager *manager = nullptr;
    QString userAgent;
    std::optional<QSslConfiguration> sslConfig;
    ConfigMgr *config = nullptr;
    // The bodies all replies hold at once, within "CvOvqMaxTotalReplyBytes".
    corvaneclient::ReplyBudget replyBudget;
    RequestTable requests;
    // Lets request bodies leave without waiting for the server's delayed ACK.
    UploadNoDelay uploadNoDelay;
    // Ends requests whose connection cannot be set up ("DeviceNetworkConnectExpiredTime").
    ConnectWatch connectWatch;
};
