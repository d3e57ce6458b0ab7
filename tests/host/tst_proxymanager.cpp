/*
 * Tests how the proxy manager singleton builds a proxy for PROXY_DEVICE_CRVN when the plug-in
 * named "CorVane" starts. It uses a creator, a URL function and one validator per proxy type, all
 * registered for that device. init registers fresh recording callbacks before every test and
 * cleanup clears the manager, so each test starts from the same registrations. The callbacks write
 * into fields of the test object, and the tests read them afterwards. On a start the manager takes
 * the URL, picks a type from its scheme, asks that type's validator, and only then calls the
 * creator.
 */
#include "factory.h"
#include "proxymanager.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Records one call to the registered creator: the URL and the proxy type it received.
struct Created
{
    QString url;
    ProxyType type = PROXY_NONE;
};

} // namespace

class ProxyManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createsOneProxyOfTheUrlsType_data();
    void createsOneProxyOfTheUrlsType();
    void stopDropsTheProxy();
    void laterRegistrationsChangeNothing();

private:
    ProxyManager *manager = factory::getInstance<ProxyManager>();
    QString serverUrl;
    // The answer every validator registered in init returns. Each data row sets it before starting
    // the plug-in.
    bool validatorAnswer = true;
    QList<Created> created;
    QList<ProxyType> validatorCalls;
};

void ProxyManagerTest::init()
{
    created.clear();
    validatorCalls.clear();
    // The creator is registered again in every init because cleanup clears the manager. Capturing
    // this lets it append each call to created.
    manager->registCreator(PROXY_DEVICE_CRVN, [this](QString url, ProxyType type) {
        created.append({url, type});
        return std::make_shared<Proxy>(url);
    });
    manager->registUrlFunc(PROXY_DEVICE_CRVN, [this] { return serverUrl; });
    for (ProxyType type : {PROXY_HTTP, PROXY_HTTPS}) {
        // The loop's type is captured by value, so each validator records which proxy type it was
        // consulted for.
        manager->registValidator(PROXY_DEVICE_CRVN, type, [this, type](QString) {
            validatorCalls.append(type);
            return validatorAnswer;
        });
    }
}

void ProxyManagerTest::cleanup()
{
    manager->clear();
}

void ProxyManagerTest::createsOneProxyOfTheUrlsType_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accept");
    // Held as an int so the data table can carry the enum. A PROXY_NONE row expects no creator
    // call and one refusal per start.
    QTest::addColumn<int>("expectedType"); // PROXY_NONE: no proxy
    QTest::addRow("http") << "http://127.0.0.1:80" << true << int(PROXY_HTTP);
    QTest::addRow("https") << "https://127.0.0.1:443" << true << int(PROXY_HTTPS);
    QTest::addRow("capital scheme is plain http") << "HTTPS://x:1" << true << int(PROXY_HTTP);
    QTest::addRow("validator refuses") << "http://127.0.0.1:80" << false << int(PROXY_NONE);
    // An empty URL gives no proxy even though the validator would accept it.
    QTest::addRow("empty url") << "" << true << int(PROXY_NONE);
}

void ProxyManagerTest::createsOneProxyOfTheUrlsType()
{
    QFETCH(QString, url);
    QFETCH(bool, accept);
    QFETCH(int, expectedType);
    serverUrl = url;
    validatorAnswer = accept;
    QSignalSpy refused(manager, &ProxyManager::proxyRefused);

    manager->onPluginStart(QStringLiteral("CorVane"));
    // The second start must not build another proxy, so created stays at one. In the rows without
    // a proxy, both starts emit proxyRefused, which gives the count of 2.
    manager->onPluginStart(QStringLiteral("CorVane")); // a second start keeps the one proxy

    if (expectedType == PROXY_NONE) {
        QVERIFY(created.isEmpty());
        QVERIFY(!manager->proxy(PROXY_DEVICE_CRVN));
        QCOMPARE(refused.count(), 2);
        return;
    }
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.first().url, url);
    QCOMPARE(int(created.first().type), expectedType);
    // The first validator consulted must be the one for the type taken from the URL.
    QCOMPARE(int(validatorCalls.first()), expectedType);
    QVERIFY(manager->proxy(PROXY_DEVICE_CRVN));
}

void ProxyManagerTest::stopDropsTheProxy()
{
    serverUrl = QStringLiteral("http://127.0.0.1:80");
    manager->onPluginStart(QStringLiteral("CorVane"));
    Proxy *proxy = manager->proxy(PROXY_DEVICE_CRVN).get();
    QVERIFY(proxy);
    // The stop must release the proxy at once: destroyed has to be counted before onPluginStop
    // returns.
    QSignalSpy destroyed(proxy, &QObject::destroyed);
    manager->onPluginStop(QStringLiteral("CorVane"));
    QCOMPARE(destroyed.count(), 1);
    QVERIFY(!manager->proxy(PROXY_DEVICE_CRVN));
}

// A second copy of a plug-in (or a plug-in registering twice) cannot take over the
// device: the first creator, URL function and validators stay.
void ProxyManagerTest::laterRegistrationsChangeNothing()
{
    int laterCalls = 0;
    manager->registCreator(PROXY_DEVICE_CRVN, [&laterCalls](QString url, ProxyType) {
        ++laterCalls;
        return std::make_shared<Proxy>(url);
    });
    manager->registUrlFunc(PROXY_DEVICE_CRVN, [&laterCalls] {
        ++laterCalls;
        return QStringLiteral("https://later.invalid:1");
    });
    for (ProxyType type : {PROXY_HTTP, PROXY_HTTPS}) {
        manager->registValidator(PROXY_DEVICE_CRVN, type, [&laterCalls](QString) {
            ++laterCalls;
            return false;
        });
    }
    serverUrl = QStringLiteral("http://127.0.0.1:80");
    manager->onPluginStart(QStringLiteral("CorVane"));
    // None of the later callbacks ran, so the creator, URL function and validators from init were
    // the ones used.
    QCOMPARE(laterCalls, 0);
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.first().url, serverUrl);
    // Only the http validator ran, and only once, for an http URL.
    QCOMPARE(validatorCalls, QList<ProxyType>{PROXY_HTTP});
    QVERIFY(manager->proxy(PROXY_DEVICE_CRVN));
}

QTEST_GUILESS_MAIN(ProxyManagerTest)
#include "tst_proxymanager.moc"
