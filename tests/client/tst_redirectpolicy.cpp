// The redirect decision without a server: which replies are redirects, which are followed,
// where to, and with what method.

#include "client/redirectpolicy.h"

#include <QtTest>

using namespace corvaneclient;

class TestRedirectPolicy : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void origins_data();
    void origins();
};

void TestRedirectPolicy::decision_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error"); // QNetworkReply::NetworkError
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("op");
    QTest::addColumn<bool>("redirect");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("followOp");

    const int none = QNetworkReply::NoError;
    const int reSend = QNetworkReply::ContentReSendError;
    const QString from = QStringLiteral("http://h:8/dir/start?q=1");
    const QString same = QStringLiteral("http://h:8/dir/final");
    const QString ok;
    QTest::addRow("301, GET") << 301 << none << from << QByteArray("final") << 0 << 2 << true << ok << same
                              << 2;
    QTest::addRow("302, POST keeps POST")
        << 302 << none << from << QByteArray("/dir/final") << 0 << 4 << true << ok << same << 4;
    QTest::addRow("303, POST becomes GET")
        << 303 << none << from << QByteArray("final") << 0 << 4 << true << ok << same << 2;
    QTest::addRow("303, DELETE becomes GET")
        << 303 << none << from << QByteArray("final") << 0 << 5 << true << ok << same << 2;
    QTest::addRow("307, PUT keeps PUT")
        << 307 << none << from << QByteArray("final") << 0 << 3 << true << ok << same << 3;
    QTest::addRow("308, POST whose body Qt could not rewind")
        << 308 << reSend << from << QByteArray("final") << 0 << 4 << true << ok << same << 4;
    QTest::addRow("302 whose body Qt could not rewind: no answer")
        << 302 << reSend << from << QByteArray("final") << 0 << 4 << false << ok << QString() << 0;
    QTest::addRow("304 is no redirect")
        << 304 << none << from << QByteArray("final") << 0 << 2 << false << ok << QString() << 0;
    QTest::addRow("300 is no redirect")
        << 300 << none << from << QByteArray("final") << 0 << 2 << false << ok << QString() << 0;
    QTest::addRow("200 is no redirect")
        << 200 << none << from << QByteArray("final") << 0 << 2 << false << ok << QString() << 0;
    QTest::addRow("302 with an error") << 302 << int(QNetworkReply::RemoteHostClosedError) << from
                                       << QByteArray("final") << 0 << 2 << false << ok << QString() << 0;
    QTest::addRow("no Location") << 302 << none << from << QByteArray() << 0 << 2 << true << "no target"
                                 << QString() << 2;
    QTest::addRow("blank Location") << 302 << none << from << QByteArray("  ") << 0 << 2 << true
                                    << "no target" << QString() << 2;
    QTest::addRow("does not parse") << 302 << none << from << QByteArray("http://[::1/x") << 0 << 2 << true
                                    << "the target does not parse" << QString() << 2;
    QTest::addRow("not http") << 302 << none << from << QByteArray("file:///etc/hostname") << 0 << 2 << true
                              << "not an http or https target" << QStringLiteral("file:///etc/hostname") << 2;
    QTest::addRow("no host") << 302 << none << from << QByteArray("http:///x") << 0 << 2 << true
                             << "the target names no host" << QStringLiteral("http:///x") << 2;
    QTest::addRow("https to http") << 302 << none << QStringLiteral("https://h/a") << QByteArray("http://h/b")
                                   << 0 << 2 << true << "https to http" << QStringLiteral("http://h/b") << 2;
    QTest::addRow("http to https") << 302 << none << from << QByteArray("https://h/b") << 0 << 2 << true << ok
                                   << QStringLiteral("https://h/b") << 2;
    QTest::addRow("tenth hop followed")
        << 302 << none << from << QByteArray("final") << 9 << 2 << true << ok << same << 2;
    QTest::addRow("eleventh hop refused") << 302 << none << from << QByteArray("final") << 10 << 2 << true
                                          << "more than 10 redirects" << same << 2;
}

void TestRedirectPolicy::decision()
{
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(QString, from);
    QFETCH(QByteArray, location);
    QFETCH(int, hops);
    QFETCH(int, op);
    QFETCH(bool, redirect);
    QFETCH(QString, refusal);
    QFETCH(QString, target);
    QFETCH(int, followOp);

    const RedirectDecision decision =
        decideRedirect(status, QNetworkReply::NetworkError(error), QUrl(from), location, hops, op);
    QCOMPARE(decision.redirect, redirect);
    if (!redirect)
        return;
    QCOMPARE(decision.refusal, refusal);
    QCOMPARE(decision.follow(), refusal.isEmpty());
    if (!target.isEmpty())
        QCOMPARE(decision.target, QUrl(target));
    QCOMPARE(decision.op, followOp);
    QCOMPARE(decision.dropsBody(), followOp == 2);
}

void TestRedirectPolicy::origins_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    QTest::addRow("path differs") << "http://h/a"
                                  << "http://h/b?x" << true;
    QTest::addRow("default port written out") << "http://h/a"
                                              << "http://h:80/b" << true;
    QTest::addRow("https default port") << "https://h/a"
                                        << "https://h:443/b" << true;
    QTest::addRow("port differs") << "http://h:8/a"
                                  << "http://h:9/a" << false;
    QTest::addRow("scheme differs") << "http://h/a"
                                    << "https://h/a" << false;
    QTest::addRow("host differs") << "http://h/a"
                                  << "http://i/a" << false;
}

void TestRedirectPolicy::origins()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(sameOrigin(QUrl(a), QUrl(b)), same);
}

QTEST_GUILESS_MAIN(TestRedirectPolicy)
#include "tst_redirectpolicy.moc"
