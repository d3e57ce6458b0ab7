/*
 * Records, and optionally traces, the network requests made through any QNetworkAccessManager. An
 * application-wide event filter notices children added to a manager, and watchReply stores an
 * Exchange entry for each reply. Signal handlers then fill in the entry's first-byte time, total
 * time, status, error and redirect target. The handlers find their entry by its index in
 * m_exchanges. With tracing on, lines go to standard error: ">" for the request, "<" for the
 * answer and "*" for the redirect and timing.
 */
#include "exchangeobserver.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cstdio>

namespace {

// A custom verb is read from the request's attribute, and an unknown operation prints as "?".
QString operationText(const QNetworkReply *reply)
{
    switch (reply->operation()) {
    case QNetworkAccessManager::HeadOperation:
        return QStringLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QStringLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QStringLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QStringLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QStringLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        return QString::fromLatin1(
            reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray());
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return QStringLiteral("?");
}

double millisecondsSince(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

ExchangeObserver::ExchangeObserver(bool trace) : m_trace(trace)
{
    QCoreApplication::instance()->installEventFilter(this);
}

ExchangeObserver::~ExchangeObserver()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

// Searches from the newest entry. An entry counts as finished once the finished handler has given
// it a non-negative totalMs.
const ExchangeObserver::Exchange *ExchangeObserver::lastFinished() const
{
    for (int i = m_exchanges.size() - 1; i >= 0; --i) {
        if (m_exchanges.at(i).totalMs >= 0)
            return &m_exchanges.at(i);
    }
    return nullptr;
}

// Authorization and Proxy-Authorization values, matched case-insensitively, are replaced, so
// credentials reach neither the stored exchanges nor the trace.
QString ExchangeObserver::shownHeaderValue(const QByteArray &name, const QByteArray &value)
{
    if (name.compare("Authorization", Qt::CaseInsensitive) == 0 ||
        name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0)
        return QStringLiteral("<redacted>");
    return QString::fromLatin1(value);
}

bool ExchangeObserver::eventFilter(QObject *watched, QEvent *event)
{
    // Always returns false, so the event still reaches its normal handling.
    if (event->type() != QEvent::ChildAdded || !qobject_cast<QNetworkAccessManager *>(watched))
        return false;
    // The new child is still being constructed: look at it once its constructor is done,
    // which is before any of its network events can arrive.
    QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
    // The queued call runs on a later event-loop pass. If the child is deleted before then, the
    // QPointer is null and nothing is watched; children that are not replies are ignored.
    QMetaObject::invokeMethod(
        this,
        [this, child]() {
            if (auto *reply = qobject_cast<QNetworkReply *>(child.data()))
                watchReply(reply);
        },
        Qt::QueuedConnection);
    return false;
}

void ExchangeObserver::watchReply(QNetworkReply *reply)
{
    const int index = m_exchanges.size();
    Exchange exchange;
    exchange.method = operationText(reply);
    // User info is stripped so any credentials in the URL never reach the record or the trace.
    exchange.url = reply->request().url().adjusted(QUrl::RemoveUserInfo);
    const QNetworkRequest request = reply->request();
    for (const QByteArray &name : request.rawHeaderList())
        exchange.requestHeaders.append(QString::fromLatin1(name) + QStringLiteral(": ") +
                                       shownHeaderValue(name, request.rawHeader(name)));
    m_exchanges.append(exchange);
    if (m_trace) {
        traceLine(QStringLiteral("> %1 %2").arg(exchange.method, exchange.url.toString()));
        for (const QString &header : exchange.requestHeaders)
            traceLine(QStringLiteral("> ") + header);
    }

    // The clock is shared because all three handlers use it and outlive this call.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Whichever of metaDataChanged or readyRead comes first sets firstByteMs; later signals leave
    // it unchanged.
    const auto firstByte = [this, index, clock]() {
        Exchange &current = m_exchanges[index];
        if (current.firstByteMs < 0)
            current.firstByteMs = millisecondsSince(*clock);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, firstByte, Qt::DirectConnection);
    connect(reply, &QNetworkReply::readyRead, this, firstByte, Qt::DirectConnection);
    connect(
        reply, &QNetworkReply::finished, this,
        [this, index, clock, reply]() {
            Exchange &current = m_exchanges[index];
            current.totalMs = millisecondsSince(*clock);
            // A reply without an HTTP status gives 0, which the trace below prints as "no HTTP
            // answer" with the error text.
            current.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            current.error = reply->error();
            if (current.error != QNetworkReply::NoError)
                current.errorText = reply->errorString();
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isValid() && !target.isEmpty())
                current.redirectTarget = reply->url().resolved(target).adjusted(QUrl::RemoveUserInfo);
            if (!m_trace)
                return;
            const QString firstByteText = current.firstByteMs < 0
                                              ? QStringLiteral("none")
                                              : QStringLiteral("%1 ms").arg(current.firstByteMs, 0, 'f', 1);
            if (current.status > 0)
                traceLine(QStringLiteral("< %1 %2")
                              .arg(current.status)
                              .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
            else
                traceLine(QStringLiteral("< no HTTP answer: %1").arg(current.errorText));
            if (!current.redirectTarget.isEmpty())
                traceLine(QStringLiteral("* redirect to %1").arg(current.redirectTarget.toString()));
            traceLine(QStringLiteral("* first byte %1, total %2 ms")
                          .arg(firstByteText)
                          .arg(current.totalMs, 0, 'f', 1));
        },
        Qt::DirectConnection);
}

void ExchangeObserver::traceLine(const QString &line) const
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}
