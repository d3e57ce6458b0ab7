#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// Watches the HTTP exchanges of this process from the outside: an event filter on the
// application sees every network access manager receive its new replies as children, so
// nothing in the plug-in needs to cooperate. With tracing on, each exchange is written to
// standard error as it happens, curl style.
class ExchangeObserver : public QObject
{
    Q_OBJECT

public:
    struct Exchange
    {
        QString method;
        QUrl url;                   // without user info
        QStringList requestHeaders; // "Name: value", the Authorization value redacted
        int status = 0;             // 0: no HTTP status arrived
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        QUrl redirectTarget;     // resolved; empty when the reply was no redirect
        double firstByteMs = -1; // -1: no byte arrived
        double totalMs = -1;     // -1: not finished
    };

    explicit ExchangeObserver(bool trace);
    ~ExchangeObserver() override;

    const QList<Exchange> &exchanges() const { return m_exchanges; }
    // The last finished exchange, or null.
    const Exchange *lastFinished() const;

    // The text of a header value as the trace shows it.
    static QString shownHeaderValue(const QByteArray &name, const QByteArray &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchReply(QNetworkReply *reply);
    void traceLine(const QString &line) const;

    bool m_trace;
    QList<Exchange> m_exchanges;
};
