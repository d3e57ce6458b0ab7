#pragma once

#include "connectwatch.h"
#include "httpmessage.h"
#include "proxymanager.h"
#include "timermanager.h"
#include "uploadnodelay.h"

#include <QMap>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <map>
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
    // One request in flight. The entry does not own the reply: whoever erases the
    // entry deals with the reply (aborts it, or leaves it to deleteLater()).
    struct Request
    {
        QNetworkReply *reply = nullptr;
        HttpMessage message;
        // When its time runs out, in steady-clock milliseconds; -1 once its download is complete.
        qint64 deadline = -1;
    };
    // Several requests may run under one sequence number; each has its own entry, in the
    // order they were sent.
    using RequestTable = std::multimap<unsigned int, Request>;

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
    // connection: every connection is dropped, and the requests running on them end.
    void dropConnections();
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
    RequestTable requests;
    // Lets request bodies leave without waiting for the server's delayed ACK.
    UploadNoDelay uploadNoDelay;
    // Ends requests whose connection cannot be set up ("DeviceNetworkConnectExpiredTime").
    ConnectWatch connectWatch;
};
