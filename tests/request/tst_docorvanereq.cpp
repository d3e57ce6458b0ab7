/*
 * Checks DoCorvaneReq against a request-config file that the test generates inside a temporary
 * device root. Each test builds a DoCorvaneReq and drives it in one of two ways: directly through
 * its OnMsgCrvn… handlers, or through the HttpReqHandler singleton's requestTable and dispatch. It
 * then checks the HttpMessage records, signals and log lines that result. initTestCase writes the
 * file once, and init resets the table and the ConfigMgr settings before every test. Tests that
 * rewrite the file therefore put the default content back themselves. The table is shared:
 * building a DoCorvaneReq fills it, and registersAndWithdrawsItsKeys expects destroying it to
 * empty it.
 */
#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "request/docorvanereq.h"
#include "request/requesttestsupport.h"

#include "deviceroot.h"
#include "logcapture.h"

#include "devicepaths.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>

// Lets QTest data columns and QFETCH carry TextMap values, as the expected query maps in
// builder_data need.
Q_DECLARE_METATYPE(TextMap)

using corvanetest::DeviceRoot;
using corvanetest::LogCapture;

namespace {

// Device-relative path of the request configuration; the tests write it through DeviceRoot and
// DevicePaths::resolve turns it into the path shown in error lines.
const QString kRequestConfig = QLatin1String(DevicePaths::kRequestConfig);

// Eighteen entry names, one per handler row in operations_data. markAsRead and markAllAsRead share
// one request key, and so do markAsUnread and markAllAsUnread, so these names lead to 16 hashed
// keys.
const QStringList kRequestNames = {"getCallLogs",        "deleteCallLogs",      "getPersonalContacts",
                                   "addPersonalContact", "delPersonalContacts", "getBussinessContacts",
                                   "getCommonContacts",  "getCustomContact",    "getMesssageSum",
                                   "markAsRead",         "markAllAsRead",       "markAsUnread",
                                   "markAllAsUnread",    "getMesssageList",     "messageDelete",
                                   "getCalls",           "getParkCalls",        "getRetrieveCalls"};

// Every request name maps to "/t/<name>/{userid}", so a record shows which entry built it;
// the query shows the members the builder handed over ("v" and "u" vanish when absent).
QByteArray testConfig(const QString &urlPrefix = QStringLiteral("/t/"))
{
    QJsonObject root;
    for (const QString &name : kRequestNames) {
        QJsonObject entry;
        entry.insert(QStringLiteral("method"), QStringLiteral("POST"));
        // The prefix parameter lets pathMembersAreRequired give every path an "{id}" segment, and
        // lets reloadOnItsNameOnly tell reloaded content apart by "/reloaded/".
        entry.insert(QStringLiteral("url"), urlPrefix + name + QStringLiteral("/{userid}"));
        entry.insert(QStringLiteral("query"), QJsonObject{{"v", "{version}"}, {"u", "{userid}"}});
        // The header keeps its entry even when the request has no "id": builder expects X-Id with
        // an empty value, while the query entries drop out.
        entry.insert(QStringLiteral("header"), QJsonObject{{"X-Id", "{id}"}});
        root.insert(name, entry);
    }
    return QJsonDocument(root).toJson();
}

std::string crvnKey(ReqEvent event, Operation operation)
{
    // Builds the table key the same way the expected registrations are keyed, so the tests never
    // spell hash text themselves.
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

std::set<std::string> expectedRequestKeys()
{
    // The expected table holds 17 keys: 16 hashed event/operation pairs plus the literal
    // "CrvnCancel", which is not hashed.
    return {crvnKey(REQ_EVENT_CALL_LOG, OPERATION_GET),
            crvnKey(REQ_EVENT_CALL_LOG, OPERATION_DELETE),
            crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET),
            crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD),
            crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE),
            crvnKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET),
            crvnKey(REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET),
            crvnKey(REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET),
            crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY),
            crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ),
            crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD),
            crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_GET),
            crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE),
            "CrvnCancel",
            crvnKey(REQ_EVENT_CALLS, OPERATION_GET),
            crvnKey(REQ_EVENT_CALLS, OPERATION_PARK),
            crvnKey(REQ_EVENT_CALLS, OPERATION_RETRIEVE)};
}

QJsonObject json(const QByteArray &text)
{
    // Text that fails to parse, or whose top level is not an object, gives an empty object
    // (QJsonDocument yields a null document and object() on it is empty).
    return QJsonDocument::fromJson(text).object();
}

void verifyDefaultRecord(const HttpMessage &msg)
{
    // Checks the fields a rejected build must leave at their defaults. body is not among them,
    // which rejectedAddContactKeepsItsBody relies on.
    QVERIFY(!msg.valid);
    QVERIFY(msg.hash.isEmpty());
    QVERIFY(msg.url.isEmpty());
    QVERIFY(msg.query.empty());
    QVERIFY(msg.header.empty());
    QVERIFY(msg.parts.isEmpty());
    QVERIFY(msg.username.isEmpty());
    QVERIFY(msg.password.isEmpty());
}

// Every add-contact body is expected to start with this XML declaration line.
const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

} // namespace

class DoCorvaneReqTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void registersAndWithdrawsItsKeys();
    void cancelReachesTheClientTarget();
    void builder_data();
    void builder();
    void emptyVersionIsAnEmptyMember_data();
    void emptyVersionIsAnEmptyMember();
    void operations_data();
    void operations();
    void pathMembersAreRequired_data();
    void pathMembersAreRequired();
    void addContactBody_data();
    void addContactBody();
    void rejectedAddContactKeepsItsBody();
    void reloadOnItsNameOnly();

private:
    // Owns the temporary tree holding the request config for the whole run; cleanupTestCase
    // releases it.
    std::unique_ptr<DeviceRoot> root;
    // The same factory singleton DoCorvaneReq registers into, so the tests can read and call its
    // requestTable and spy on its signals.
    HttpReqHandler *requests = factory::getInstance<HttpReqHandler>();
    // Singleton holding the account users, server version and namespace that DoCorvaneReq reads;
    // init resets these before each test.
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
};

void DoCorvaneReqTest::initTestCase()
{
    root = std::make_unique<DeviceRoot>();
    QVERIFY(root->isValid());
    // The file must exist before any DoCorvaneReq is built, because a new instance reads it
    // (pathMembersAreRequired depends on this).
    QVERIFY(root->write(kRequestConfig, testConfig()));
}

void DoCorvaneReqTest::init()
{
    // Empties the table so leftovers from a failed test cannot disturb the key comparison in
    // registersAndWithdrawsItsKeys.
    requests->requestTable.clear();
    // Account 1 as "alice" with version "v2.0" is what every expected URL ("/t/<name>/alice") and
    // query is based on.
    config->setValues({{"Account1OvqUser", "alice"}, {"PrivacyCvOvqServerVersion", "v2.0"}});
    // Leaves account 2 unconfigured, so the "unconfigured account" row of builder must be
    // rejected.
    config->removeValue(QStringLiteral("Account2OvqUser"));
    // Without this setting, addContactBody rows expect the default "urn:corvane:ovq:personal"
    // namespace.
    config->removeValue(QStringLiteral("CvOvqPersonalNamespace"));
}

void DoCorvaneReqTest::cleanupTestCase()
{
    root.reset();
}

void DoCorvaneReqTest::registersAndWithdrawsItsKeys()
{
    // Someone else holds one of the keys first.
    const std::string taken = crvnKey(REQ_EVENT_CALLS, OPERATION_GET);
    int foreignCalls = 0;
    // The foreign handler only counts its calls. It is registered before DoCorvaneReq exists, so
    // the later call shows whether the newcomer replaced it.
    requests->regist<int>(taken, &foreignCalls, [](int *calls, const QJsonObject &, const QList<QVariant> &) {
        ++*calls;
        return HttpMessage();
    });

    auto req = std::make_unique<DoCorvaneReq>();
    std::set<std::string> keys;
    for (const auto &entry : requests->requestTable)
        keys.insert(entry.first);
    // Comparing sets checks the 17 keys regardless of their order in the table.
    QCOMPARE(keys, expectedRequestKeys());

    // Calling the taken key with seq 1 raises foreignCalls to 1, so the earlier holder keeps its
    // entry.
    requests->requestTable.at(taken)({}, {1u});
    QCOMPARE(foreignCalls, 1);

    // The entries are bound to this instance: its signal carries the cancel.
    QSignalSpy cancels(req.get(), &DoCorvaneReq::cancelHttpReq);
    // Calling the cancel entry with seq 3 makes this instance emit cancelHttpReq(3), which ties
    // the entry to this object.
    requests->requestTable.at("CrvnCancel")({}, {3u});
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(cancels.at(0).at(0).toUInt(), 3u);
    // The call-log entry builds its record from this instance's config: account "1" maps to
    // "alice", so the URL is "/t/getCallLogs/alice".
    const HttpMessage msg = requests->requestTable.at(crvnKey(REQ_EVENT_CALL_LOG, OPERATION_GET))(
        json(R"({"accountIndex": "1"})"), {4u});
    QVERIFY(msg.valid);
    QCOMPARE(msg.url, QStringLiteral("/t/getCallLogs/alice"));

    req.reset();
    // After destruction no key remains, including the one the foreign handler held first.
    QVERIFY(requests->requestTable.empty());
}

void DoCorvaneReqTest::cancelReachesTheClientTarget()
{
    DoCorvaneReq req;
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    QSignalSpy cancels(requests, &HttpReqHandler::cancelHttpReq);
    LogCapture log(7);
    // Cancelling through dispatch should emit the handler's cancelHttpReq("crvn_client", 7) and no
    // sendHttpMsg.
    QVERIFY(requests->dispatch("CrvnCancel", {}, {7u}));
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(cancels.at(0).at(0).toString(), QStringLiteral("crvn_client"));
    QCOMPARE(cancels.at(0).at(1).toUInt(), 7u);
    QCOMPARE(sent.size(), 0);
    QVERIFY(log.nonErrors().contains(QStringLiteral("OnMsgCrvnCancelReq for seq:7")));
    // Called directly, the cancel handler returns a default record, so a cancel never turns into a
    // message to send.
    verifyDefaultRecord(req.OnMsgCrvnCancelReq({}, {8u}));
}

void DoCorvaneReqTest::builder_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<TextMap>("query");

    // The expected query for every accepted row: userid and version always come from the config,
    // never from the request (see the "mallory"/"v9" row).
    const TextMap alice{{"u", "alice"}, {"v", "v2.0"}};
    QTest::addRow("index as text") << QByteArray(R"({"accountIndex": "1"})") << true << QString() << QString()
                                   << QString() << alice;
    QTest::addRow("requester's own userid and version replaced")
        << QByteArray(R"({"accountIndex": "1", "userid": "mallory", "version": "v9"})") << true << QString()
        << QString() << QString() << alice;
    QTest::addRow("username and password")
        << QByteArray(R"({"accountIndex": "1", "username": "u", "password": "p"})") << true << QString()
        << "u"
        << "p" << alice;
    // Credentials are carried only as a pair: a username or password given alone leaves both
    // empty, yet the record is still valid.
    QTest::addRow("username without password") << QByteArray(R"({"accountIndex": "1", "username": "u"})")
                                               << true << QString() << QString() << QString() << alice;
    QTest::addRow("password without username") << QByteArray(R"({"accountIndex": "1", "password": "p"})")
                                               << true << QString() << QString() << QString() << alice;
    QTest::addRow("no accountIndex") << QByteArray(R"({"userid": "alice"})") << false
                                     << "OnMsgCrvnGeneralReq: no accountIndex is set" << QString()
                                     << QString() << TextMap();
    // accountIndex must be JSON text. The number 1 is rejected, and the error line ends right
    // after the colon.
    QTest::addRow("index as number") << QByteArray(R"({"accountIndex": 1})") << false
                                     << "OnMsgCrvnGeneralReq: accountIndex is incorrect:" << QString()
                                     << QString() << TextMap();
    // Index 21 and index 2 are both rejected with the same message. Index 2 fails only because
    // init removed Account2OvqUser.
    QTest::addRow("account 21") << QByteArray(R"({"accountIndex": "21"})") << false
                                << "OnMsgCrvnGeneralReq: accountIndex is incorrect:21" << QString()
                                << QString() << TextMap();
    QTest::addRow("unconfigured account")
        << QByteArray(R"({"accountIndex": "2"})") << false
        << "OnMsgCrvnGeneralReq: accountIndex is incorrect:2" << QString() << QString() << TextMap();
    QTest::addRow("index not a number")
        << QByteArray(R"({"accountIndex": "one"})") << false
        << "OnMsgCrvnGeneralReq: accountIndex is incorrect:one" << QString() << QString() << TextMap();
}

void DoCorvaneReqTest::builder()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, valid);
    QFETCH(QString, error);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(TextMap, query);

    DoCorvaneReq req;
    const QJsonObject object = json(request);
    const std::string key = crvnKey(REQ_EVENT_CALL_LOG, OPERATION_GET);
    LogCapture log(3);
    const HttpMessage msg = req.OnMsgCrvnGeneralReq(9, "getCallLogs", key, object, {9u});
    // An empty error column means no error line at all; a filled one means exactly that single
    // line.
    QCOMPARE(log.errors(), error.isEmpty() ? QStringList() : QStringList{error});
    if (!valid) {
        verifyDefaultRecord(msg);
        return;
    }
    QVERIFY(msg.valid);
    QCOMPARE(msg.seq, 9u);
    QCOMPARE(msg.hash, QString::fromStdString(key));
    // 4 is the POST method code that the generated config gives every entry (GET 2, PUT 3, POST 4,
    // DELETE 5).
    QCOMPARE(msg.op, 4);
    QCOMPARE(msg.url, QStringLiteral("/t/getCallLogs/alice"));
    QCOMPARE(msg.query, query);
    QCOMPARE(msg.header, (TextMap{{"X-Id", ""}}));
    QVERIFY(msg.body.isEmpty());
    QVERIFY(msg.parts.isEmpty());
    QCOMPARE(msg.partType, 2);
    // accountIndex 1 is parsed from the text "1" in the request.
    QCOMPARE(msg.accountIndex, 1u);
    QCOMPARE(msg.username, username);
    QCOMPARE(msg.password, password);
}

void DoCorvaneReqTest::emptyVersionIsAnEmptyMember_data()
{
    QTest::addColumn<bool>("present");
    QTest::addRow("set to empty text") << true;
    QTest::addRow("not set") << false;
}

void DoCorvaneReqTest::emptyVersionIsAnEmptyMember()
{
    QFETCH(bool, present);
    // Both rows should give a query member "v" with empty text: an empty setting and a missing one
    // lead to the same record.
    if (present)
        config->setValue(QStringLiteral("PrivacyCvOvqServerVersion"), QString());
    else
        config->removeValue(QStringLiteral("PrivacyCvOvqServerVersion"));
    DoCorvaneReq req;
    const HttpMessage msg =
        req.OnMsgCrvnGeneralReq(1, "getCalls", "k", json(R"({"accountIndex": "1"})"), {1u});
    QVERIFY(msg.valid);
    QCOMPARE(msg.query, (TextMap{{"u", "alice"}, {"v", ""}}));
}

void DoCorvaneReqTest::operations_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("handler");

    // Each row passes the event and operation as ints so they fit int columns. The optional extra
    // holds JSON members that are appended to the request object.
    const auto row = [](const char *label, ReqEvent event, Operation operation, const char *name,
                        const char *handler, const QByteArray &extra = QByteArray()) {
        QTest::addRow("%s", label) << int(event) << int(operation) << extra << QString::fromLatin1(name)
                                   << QString::fromLatin1(handler);
    };
    row("get call logs", REQ_EVENT_CALL_LOG, OPERATION_GET, "getCallLogs", "OnMsgCrvnGetCallLogsReq");
    row("delete call logs", REQ_EVENT_CALL_LOG, OPERATION_DELETE, "deleteCallLogs",
        "OnMsgCrvnDelCallLogsReq");
    row("get personal", REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET, "getPersonalContacts",
        "OnMsgCrvnGetPersonalReq");
    row("add personal", REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD, "addPersonalContact",
        "OnMsgCrvnAddPersonalReq");
    row("delete personal", REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE, "delPersonalContacts",
        "OnMsgCrvnDelPersonalReq");
    row("get enterprise", REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET, "getBussinessContacts",
        "OnMsgCrvnGetBussinessReq");
    row("get group common", REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET, "getCommonContacts",
        "OnMsgCrvnGetCommonReq");
    row("get custom", REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET, "getCustomContact", "OnMsgCrvnGetCustomReq");
    row("message summary", REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY, "getMesssageSum",
        "OnMsgCrvnMsgGetInfoReq");
    // markAsRead and markAllAsRead share one key. An "id" member selects the single form whatever
    // its value (text "m1", number 5, or null); no "id" selects the "all" form.
    row("mark read, one", REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ, "markAsRead", "OnMsgCrvnMsgReadReq",
        R"("id": "m1")");
    row("mark read, id null", REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ, "markAsRead",
        "OnMsgCrvnMsgReadReq", R"("id": null)");
    row("mark read, all", REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ, "markAllAsRead",
        "OnMsgCrvnMsgReadReq");
    row("mark unread, one", REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD, "markAsUnread",
        "OnMsgCrvnMsgUnreadReq", R"("id": 5)");
    row("mark unread, id null", REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD, "markAsUnread",
        "OnMsgCrvnMsgUnreadReq", R"("id": null)");
    row("mark unread, all", REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD, "markAllAsUnread",
        "OnMsgCrvnMsgUnreadReq");
    row("list messages", REQ_EVENT_VOICE_MESSAGE, OPERATION_GET, "getMesssageList", "OnMsgCrvnGetMsgReq");
    row("delete messages", REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE, "messageDelete", "OnMsgCrvnDelMsgReq");
    row("list calls", REQ_EVENT_CALLS, OPERATION_GET, "getCalls", "OnMsgCrvnGetCallsReq");
    row("park call", REQ_EVENT_CALLS, OPERATION_PARK, "getParkCalls", "OnMsgCrvnParkCallsReq");
    row("retrieve call", REQ_EVENT_CALLS, OPERATION_RETRIEVE, "getRetrieveCalls",
        "OnMsgCrvnRetrieveCallsReq");
}

void DoCorvaneReqTest::operations()
{
    QFETCH(int, event);
    QFETCH(int, operation);
    QFETCH(QByteArray, extra);
    QFETCH(QString, name);
    QFETCH(QString, handler);

    DoCorvaneReq req;
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    const std::string key = crvnKey(ReqEvent(event), Operation(operation));
    QByteArray request = R"({"accountIndex": "1")";
    if (!extra.isEmpty())
        request += ", " + extra;
    request += "}";
    LogCapture log(7);
    QVERIFY(requests->dispatch(key, json(request), {11u}));
    QCOMPARE(sent.size(), 1);
    // The record is read from the sendHttpMsg signal, so dispatch itself must build it and send it
    // exactly once.
    const HttpMessage msg = sent.at(0).at(0).value<HttpMessage>();
    QCOMPARE(msg.hash, QString::fromStdString(key));
    QCOMPARE(msg.seq, 11u);
    QCOMPARE(msg.url, QStringLiteral("/t/%1/alice").arg(name));
    // Exactly one non-error line, the handler's name, is expected per dispatch, so a handler that
    // logs more or calls another handler fails here.
    QCOMPARE(log.nonErrors(), QStringList{handler});
}

void DoCorvaneReqTest::pathMembersAreRequired_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("op");

    QTest::addRow("delete message without id")
        << int(REQ_EVENT_VOICE_MESSAGE) << int(OPERATION_DELETE) << QByteArray() << "messageDelete" << 0;
    // Empty text and null both count as a missing "id", just as an absent member does.
    QTest::addRow("park call, id empty")
        << int(REQ_EVENT_CALLS) << int(OPERATION_PARK) << QByteArray(R"("id": "")") << "getParkCalls" << 0;
    QTest::addRow("mark one read, id null") << int(REQ_EVENT_VOICE_MESSAGE) << int(OPERATION_MARK_READ)
                                            << QByteArray(R"("id": null)") << "markAsRead" << 0;
    // With "id" filled, the method code stays 4 (POST) and no error is logged.
    QTest::addRow("retrieve call with id") << int(REQ_EVENT_CALLS) << int(OPERATION_RETRIEVE)
                                           << QByteArray(R"("id": "call2")") << "getRetrieveCalls" << 4;
}

// The record of a request whose path misses a member carries method code 0, which the
// transport refuses (500, nothing sent); the requester still gets the record's answer.
void DoCorvaneReqTest::pathMembersAreRequired()
{
    QFETCH(int, event);
    QFETCH(int, operation);
    QFETCH(QByteArray, extra);
    QFETCH(QString, name);
    QFETCH(int, op);

    // Every path now needs "id" ("/t/{id}/getCalls/{userid}"). The scope guard restores the
    // default file even when a check returns early.
    QVERIFY(root->write(kRequestConfig, testConfig(QStringLiteral("/t/{id}/"))));
    const auto restore = qScopeGuard([this] { root->write(kRequestConfig, testConfig()); });
    // Built after the rewrite, so this instance reads the "{id}" paths.
    DoCorvaneReq req;
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    QByteArray request = R"({"accountIndex": "1")";
    if (!extra.isEmpty())
        request += ", " + extra;
    request += "}";
    LogCapture log(3);
    QVERIFY(requests->dispatch(crvnKey(ReqEvent(event), Operation(operation)), json(request), {12u}));
    // A record with code 0 is still emitted once; refusing it is left to the transport.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).value<HttpMessage>().op, op);
    if (op != 0) {
        QVERIFY(log.errors().isEmpty());
        return;
    }
    QCOMPARE(log.errors().size(), 1);
    // The single error line must quote the entry name and name the member "id" that left the path
    // unfilled.
    QVERIFY2(log.errors().first().contains(QStringLiteral("\"%1\"").arg(name)),
             qPrintable(log.errors().first()));
    QVERIFY2(log.errors().first().contains(QStringLiteral("member \"id\"")),
             qPrintable(log.errors().first()));
}

void DoCorvaneReqTest::addContactBody_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<bool>("setNamespace");
    QTest::addColumn<QString>("xmlNamespace");
    QTest::addColumn<QString>("body");

    // Default namespace expected whenever CvOvqPersonalNamespace is unset or empty.
    const QString personal = QStringLiteral("<Personal xmlns=\"urn:corvane:ovq:personal\">\n");
    QTest::addRow("name and number") << QByteArray(R"("number": "2001", "name": "Ann")") << false << QString()
                                     << kDeclaration + personal +
                                            "    <entry>\n        <name>Ann</name>\n        "
                                            "<number>2001</number>\n    </entry>\n</Personal>\n";
    QTest::addRow("number only")
        << QByteArray(R"("number": "2001")") << false << QString()
        << kDeclaration + personal +
               "    <entry>\n        <number>2001</number>\n    </entry>\n</Personal>\n";
    // A JSON number for "number" gives an empty <number> element: only text values are written,
    // but the element stays because the member is present.
    QTest::addRow("number as JSON number")
        << QByteArray(R"("name": "Ann", "number": 2001)") << false << QString()
        << kDeclaration + personal +
               "    <entry>\n        <name>Ann</name>\n        <number></number>\n    "
               "</entry>\n</Personal>\n";
    // Markup characters are escaped in element text: & to &amp;, < and > to &lt; and &gt;, and the
    // quote to &quot;.
    QTest::addRow("markup escaped") << QByteArray("\"name\": \"A&B <C> \\\"D\\\"\"") << false << QString()
                                    << kDeclaration + personal +
                                           "    <entry>\n        <name>A&amp;B &lt;C&gt; "
                                           "&quot;D&quot;</name>\n    </entry>\n</Personal>\n";
    QTest::addRow("non-ASCII") << QByteArray(R"("name": "Zoë 李")") << false << QString()
                               << kDeclaration + personal +
                                      QString::fromUtf8(
                                          "    <entry>\n        <name>Zoë 李</name>\n    </entry>\n"
                                          "</Personal>\n");
    // With neither name nor number the entry is written as the empty element <entry/>.
    QTest::addRow("neither") << QByteArray(R"("id": "x")") << false << QString()
                             << kDeclaration + personal + "    <entry/>\n</Personal>\n";
    QTest::addRow("namespace set by the host")
        << QByteArray(R"("name": "Ann")") << true << "urn:example:directory"
        << kDeclaration + "<Personal xmlns=\"urn:example:directory\">\n" +
               "    <entry>\n        <name>Ann</name>\n    </entry>\n</Personal>\n";
    // An empty namespace setting falls back to the default rather than writing xmlns="".
    QTest::addRow("namespace set empty")
        << QByteArray(R"("name": "Ann")") << true << ""
        << kDeclaration + personal + "    <entry>\n        <name>Ann</name>\n    </entry>\n</Personal>\n";
}

void DoCorvaneReqTest::addContactBody()
{
    QFETCH(QByteArray, members);
    QFETCH(bool, setNamespace);
    QFETCH(QString, xmlNamespace);
    QFETCH(QString, body);
    if (setNamespace)
        config->setValue(QStringLiteral("CvOvqPersonalNamespace"), xmlNamespace);
    DoCorvaneReq req;
    const HttpMessage msg =
        req.OnMsgCrvnAddPersonalReq(json(R"({"accountIndex": "1", )" + members + "}"), {12u});
    QVERIFY(msg.valid);
    QCOMPARE(msg.url, QStringLiteral("/t/addPersonalContact/alice"));
    QCOMPARE(msg.body, body);
    QVERIFY(msg.parts.isEmpty());
}

void DoCorvaneReqTest::rejectedAddContactKeepsItsBody()
{
    DoCorvaneReq req;
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    LogCapture log(3);
    const HttpMessage msg =
        req.OnMsgCrvnAddPersonalReq(json(R"({"accountIndex": "3", "name": "Ann"})"), {13u});
    QVERIFY(!msg.valid);
    QVERIFY(msg.url.isEmpty());
    QCOMPARE(msg.body, kDeclaration + "<Personal xmlns=\"urn:corvane:ovq:personal\">\n"
                                      "    <entry>\n        <name>Ann</name>\n    </entry>\n</Personal>\n");
    // The error comes from OnMsgCrvnGeneralReq, so adding a contact uses the general builder for
    // account checks.
    QCOMPARE(log.errors(), QStringList{"OnMsgCrvnGeneralReq: accountIndex is incorrect:3"});
    // A direct handler call never emits sendHttpMsg, valid or not.
    QCOMPARE(sent.size(), 0);
}

void DoCorvaneReqTest::reloadOnItsNameOnly()
{
    DoCorvaneReq req;
    const auto currentUrl = [&req]() {
        // Builds a getCalls record for account 1 and keeps only its URL, which shows which file
        // content the instance holds.
        return req.OnMsgCrvnGetCallsReq(json(R"({"accountIndex": "1"})"), {14u}).url;
    };
    QCOMPARE(currentUrl(), QStringLiteral("/t/getCalls/alice"));

    QVERIFY(root->write(kRequestConfig, testConfig(QStringLiteral("/reloaded/"))));
    // Name matching is case-sensitive: "devicecrvnrequestcfg" triggers no reload, so the old URL
    // stays.
    config->requestFileLoad({QStringLiteral("devicecrvnrequestcfg"), QStringLiteral("OtherCfg")});
    QCOMPARE(currentUrl(), QStringLiteral("/t/getCalls/alice"));
    // The right name anywhere in the list triggers a reload, and the "/reloaded/" prefix appears.
    config->requestFileLoad({QStringLiteral("OtherCfg"), QStringLiteral("DeviceCrvnRequestCfg")});
    QCOMPARE(currentUrl(), QStringLiteral("/reloaded/getCalls/alice"));

    // A broken file is reported and the last good content stays in use.
    QVERIFY(root->write(kRequestConfig, R"({"getCalls": )"));
    {
        LogCapture log(3);
        // The truncated JSON must give exactly one error line, and it must name the resolved file
        // path.
        config->requestFileLoad({QStringLiteral("DeviceCrvnRequestCfg")});
        QCOMPARE(log.errors().size(), 1);
        QVERIFY2(log.errors().first().contains(DevicePaths::resolve(kRequestConfig)),
                 qPrintable(log.errors().first()));
    }
    // The failed reload keeps the previously loaded content.
    QCOMPARE(currentUrl(), QStringLiteral("/reloaded/getCalls/alice"));
    QVERIFY(root->write(kRequestConfig, testConfig()));
    // Restores the default content, which initTestCase wrote only once, for the tests that run
    // after this one.
    config->requestFileLoad({QStringLiteral("DeviceCrvnRequestCfg")});
    QCOMPARE(currentUrl(), QStringLiteral("/t/getCalls/alice"));
}

QTEST_GUILESS_MAIN(DoCorvaneReqTest)
#include "tst_docorvanereq.moc"
