// The hints after a failed exchange, from the facts the command line collects: the
// exchanges of the request and the plug-in's own lines. Causes that need a server of a
// kind the end-to-end tests do not run (one that demands a client certificate, a device
// clock set in the past) are shown here.

#include "devicepaths.h"
#include "hints.h"

#include <QtTest>

namespace {

using Exchange = ExchangeObserver::Exchange;

// Builds one recorded exchange as a GET with the given URL, network error, error text and HTTP
// status, and a fixed total time of 1 ms. The defaults give an exchange without error and with
// status 0, which is no HTTP answer at all.
Exchange exchange(const char *url, QNetworkReply::NetworkError error = QNetworkReply::NoError,
                  const char *errorText = "", int status = 0)
{
    Exchange result;
    result.method = QStringLiteral("GET");
    result.url = QUrl(QString::fromLatin1(url));
    result.error = error;
    result.errorText = QString::fromLatin1(errorText);
    result.status = status;
    result.totalMs = 1;
    return result;
}

// Builds the first hop of a redirect: a 302 answer without error whose redirectTarget names the
// next URL. Rows list the exchange at that target right after it, in the order the hops happened.
Exchange redirect(const char *url, const char *target)
{
    Exchange result = exchange(url, QNetworkReply::NoError, "", 302);
    result.redirectTarget = QUrl(QString::fromLatin1(target));
    return result;
}

} // namespace

Q_DECLARE_METATYPE(ExchangeObserver::Exchange)

class HintsTest : public QObject
{
    Q_OBJECT

private slots:
    // Data-driven pair: hint_data fills the rows and QtTest runs hint once for each row.
    void hint_data();
    void hint();
};

// Each row gives the reply code, the exchanges in the order they happened, the plug-in's own log
// lines and the device clock. Every expected text must appear in the hint; every absent text must
// not, compared case-insensitively.
void HintsTest::hint_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<Exchange>>("exchanges");
    QTest::addColumn<QStringList>("pluginLines");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("expected"); // in the hint; empty: no hint
    QTest::addColumn<QStringList>("absent");   // never in the hint

    // The server-address setting, used as an absent text in rows whose cause lies elsewhere, so
    // the hint must not send the reader to that setting there.
    const QStringList serverSettings{QStringLiteral("CvOvqServerAddress")};
    // A default-constructed QDateTime is invalid, so rows that use it pass no valid device time.
    const QDateTime unset;
    // Code 0 with a refused connection: the hint must name the refusal and point at the
    // server-address setting.
    QTest::addRow("connection refused")
        << 0 << QList<Exchange>{exchange("http://10.0.0.1:80/x", QNetworkReply::ConnectionRefusedError)}
        << QStringList{} << unset
        << QStringList{QStringLiteral("connection refused"), QStringLiteral("CvOvqServerAddress")}
        << QStringList{};
    // The handshake error text carries the TLS alert that a certificate is required. The hint must
    // name the URL and the device certificate path, and, as hint() sets a device root that does
    // not exist, tell the reader to put the files there.
    QTest::addRow("client certificate demanded")
        << 0
        << QList<Exchange>{exchange(
               "https://10.0.0.1:443/x", QNetworkReply::SslHandshakeFailedError,
               "SSL handshake failed: error:0A00045C:SSL routines::tlsv13 alert certificate required")}
        << QStringList{} << unset
        << QStringList{QStringLiteral("https://10.0.0.1:443/x demands a client certificate"),
                       QLatin1String(DevicePaths::kDeviceCert), QStringLiteral("(absent: put them there)")}
        << serverSettings;
    // Only the plug-in's log line says the certificate is not yet valid. With the device clock at
    // 2001-01-01 00:00 UTC, the hint must blame the clock, shown in ISO form, and ask to set it.
    QTest::addRow("not yet valid, clock in the past")
        << 0
        << QList<Exchange>{exchange("https://10.0.0.1:443/x", QNetworkReply::SslHandshakeFailedError,
                                    "SSL handshake failed")}
        << QStringList{QStringLiteral(
               "CorvaneClient ssl error recieved:The certificate is not yet valid for hash:rsp1")}
        << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)
        << QStringList{QStringLiteral(
                           "not yet valid by the device clock (2001-01-01T00:00:00Z UTC, which is before "
                           "this program was built"),
                       QStringLiteral("set the device's clock")}
        << serverSettings;
    // Status 200 yet canceled, with a size-guard log line giving a bound of 10 bytes and 20
    // received. The hint must name the setting to raise and the bound, and must not contain
    // "cancel" in any case.
    QTest::addRow("reply over the bound")
        << 0
        << QList<Exchange>{exchange("http://10.0.0.1:80/x", QNetworkReply::OperationCanceledError,
                                    "Operation canceled", 200)}
        << QStringList{QStringLiteral(
               "ReplySizeGuard: reply for seq:1,hash:rsp1 ended: body over the bound of 10 "
               "bytes (\"CvOvqMaxReplyBytes\"), 20 bytes received")}
        << unset
        << QStringList{QStringLiteral("raise \"CvOvqMaxReplyBytes\""), QStringLiteral("bound of 10 bytes")}
        << (serverSettings + QStringList{QStringLiteral("cancel")});
    // An exchange without error whose plug-in line says the gzip body is cut short: the hint must
    // report a broken compressed reply and quote that reason.
    QTest::addRow("compressed body cut short")
        << 0 << QList<Exchange>{exchange("http://10.0.0.1:80/x", QNetworkReply::NoError, "", 200)}
        << QStringList{QStringLiteral(
               "ReplySizeGuard: reply for seq:1,hash:rsp1 ended: the gzip body is cut short")}
        << unset << QStringList{QStringLiteral("compressed reply is broken (the gzip body is cut short)")}
        << serverSettings;
    QTest::addRow("redirect target refuses")
        << 0
        << QList<Exchange>{redirect("http://10.0.0.1:80/x", "http://10.0.0.2:81/y"),
                           exchange("http://10.0.0.2:81/y", QNetworkReply::ConnectionRefusedError,
                                    "Connection refused")}
        << QStringList{} << unset
        << QStringList{QStringLiteral("no HTTP answer from http://10.0.0.2:81/y (Connection refused), where "
                                      "http://10.0.0.1:80/x redirected the request")}
        << serverSettings;
    // Code 404 on the redirect target: the hint must blame the target's path and must not tell the
    // reader to check the entry.
    QTest::addRow("404 at a redirect target")
        << 404
        << QList<Exchange>{redirect("http://10.0.0.1:80/x", "http://10.0.0.1:80/gone"),
                           exchange("http://10.0.0.1:80/gone", QNetworkReply::ContentNotFoundError, "", 404)}
        << QStringList{} << unset
        << QStringList{QStringLiteral("the redirect target http://10.0.0.1:80/gone has no such path")}
        << QStringList{QStringLiteral("check the entry")};
    // A plain 404: the hint must name the request name, config file and path that hint() puts into
    // the context.
    QTest::addRow("404")
        << 404
        << QList<Exchange>{exchange("http://10.0.0.1:80/x", QNetworkReply::ContentNotFoundError, "", 404)}
        << QStringList{} << unset
        << QStringList{QStringLiteral("the entry \"getCalls\" of \"cfg.json\" and its \"url\" (/calls)")}
        << QStringList{};
    // Code 4 with a canceled exchange: the hint must give the 7 s timeout from the context and
    // must not say "cancel".
    QTest::addRow("time-out") << 4
                              << QList<Exchange>{exchange("http://10.0.0.1:80/x",
                                                          QNetworkReply::OperationCanceledError,
                                                          "Operation canceled")}
                              << QStringList{} << unset << QStringList{QStringLiteral("timed out after 7 s")}
                              << QStringList{QStringLiteral("cancel")};
}

// Builds a FailureContext from the row plus fixed values: account 1, the server URL, request
// getCalls with path /calls in cfg.json, and a 7 s timeout. On a failed check the whole hint is
// printed.
void HintsTest::hint()
{
    QFETCH(int, code);
    QFETCH(QList<Exchange>, exchanges);
    QFETCH(QStringList, pluginLines);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    // Points the device paths at a root that does not exist, so no device file the hint looks at
    // is present on the machine running the test.
    DevicePaths::setRoot(QStringLiteral("/nonexistent-device-root"));
    FailureContext context;
    context.code = code;
    context.account = QStringLiteral("1");
    context.serverUrl = QStringLiteral("http://10.0.0.1:80");
    context.requestName = QStringLiteral("getCalls");
    context.requestPath = QStringLiteral("/calls");
    context.configFile = QStringLiteral("cfg.json");
    context.exchanges = exchanges;
    context.pluginLines = pluginLines;
    context.timeoutSeconds = 7;
    context.now = now;
    const QString hint = failureHint(context);
    // Expected texts are matched case-sensitively, while absent texts are ruled out in any letter
    // case.
    for (const QString &text : expected)
        QVERIFY2(hint.contains(text), qPrintable(hint));
    for (const QString &text : absent)
        QVERIFY2(!hint.contains(text, Qt::CaseInsensitive), qPrintable(hint));
}

QTEST_GUILESS_MAIN(HintsTest)
#include "tst_hints.moc"
