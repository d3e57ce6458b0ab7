#include "redirectpolicy.h"

#include "httpreqcommon.h"

namespace corvaneclient {

namespace {

constexpr int kGet = HttpHelperCommon::MethodGet;

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The target as Qt reads a "Location" header: UTF-8, or Latin-1 when that does not parse.
QUrl locationUrl(const QByteArray &location)
{
    QUrl url(QString::fromUtf8(location));
    if (!url.isValid())
        url = QUrl(QString::fromLatin1(location));
    return url;
}

// Why the redirect must not be followed; empty when it may be.
QString refusalOf(const QUrl &from, const QByteArray &location, const QUrl &target, int hops)
{
    // An empty target would resolve to the request's own URL and send it again.
    if (location.isEmpty())
        return QStringLiteral("no target");
    if (!QUrl(QString::fromUtf8(location), QUrl::StrictMode).isValid())
        return QStringLiteral("the target does not parse");
    const QString scheme = target.scheme();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("not an http or https target");
    if (target.host().isEmpty())
        return QStringLiteral("the target names no host");
    if (from.scheme() == QLatin1String("https") && scheme == QLatin1String("http"))
        return QStringLiteral("https to http");
    if (hops >= MaxRedirects)
        return QStringLiteral("more than %1 redirects").arg(MaxRedirects);
    return QString();
}

} // namespace

bool RedirectDecision::dropsBody() const
{
    return op == kGet;
}

RedirectDecision decideRedirect(int status, QNetworkReply::NetworkError error, const QUrl &from,
                                const QByteArray &location, int hops, int op)
{
    RedirectDecision decision;
    if (!isRedirectStatus(status))
        return decision;
    // Qt rewinds a request's body for a 307 or 308 in case it follows the redirect itself; a
    // body that can be read only once fails that, although the server did answer.
    const bool answered = error == QNetworkReply::NoError ||
                          (error == QNetworkReply::ContentReSendError && (status == 307 || status == 308));
    if (!answered)
        return decision;
    decision.redirect = true;
    const QByteArray trimmed = location.trimmed();
    if (!trimmed.isEmpty())
        decision.target = from.resolved(locationUrl(trimmed));
    decision.refusal = refusalOf(from, trimmed, decision.target, hops);
    decision.op = status == 303 ? kGet : op;
    return decision;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && defaultPort(a) == defaultPort(b);
}

} // namespace corvaneclient
