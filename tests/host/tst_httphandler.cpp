/*
 * Tests the request and reply handlers reached through the factory. HttpReqHandler looks up a
 * handler by key, checks the sequence number in the first argument, and sends valid records
 * through sendHttpMsg. A record that is not sent is answered with an invalid response on a later
 * event-loop pass. HttpRspHandler routes reply messages sent through MsgFactory to responseTable
 * functions and emits response. init clears both tables and registers one handler for kKey whose
 * record validity comes from nextValid. LogCapture collects the error lines the tests count.
 */
#include "logcapture.h"

#include "factory.h"
#include "httphandler.h"
#include "msgfactory.h"
#include "tavlogger.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

using corvanetest::LogCapture;

namespace {

const std::string kKey = "req.key";
// The tests below expect records dispatched under kKey to be answered through the route stored
// under this key.
const std::string kReplyKey = "rspreq.key";

// A reply route as the response translator enters one: (seq, status, body) -> record,
// marked with `kind` so that a test sees which function made the record.
HttpRspHandler::ResponseFn replyRoute(int kind)
{
    // The arguments are read as seq, status and body. value() gives an empty QVariant for a
    // missing index, so a short list yields zeros.
    return [kind](const QList<QVariant> &args) {
        NetWorkResponse response;
        response.seq = args.value(0).toUInt();
        response.code = args.value(1).toInt();
        response.body = args.value(2).toString();
        // kind shows which route built a response, since a test may register several.
        response.kind = kind;
        response.valid = true;
        return response;
    };
}

} // namespace

class HttpHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void registFirstWins();
    void dispatchRefusesBadArguments_data();
    void dispatchRefusesBadArguments();
    void dispatchSendsValidRecords();
    void keyTextIsLoggedAsItIs();
    void validRecordWithoutClientIsAnswered();
    void refusedRecordIsAnsweredWhenRouted_data();
    void refusedRecordIsAnsweredWhenRouted();
    void cancelSlotNamesTheClientTarget();
    void replyRoutingIsQueued();
    void shortReplyIsRefused();

private:
    // Both handlers are process-wide singletons, so registrations would pile up between functions
    // without the clearing in init.
    HttpReqHandler *requests = factory::getInstance<HttpReqHandler>();
    HttpRspHandler *responses = factory::getInstance<HttpRspHandler>();
    // handlerCalls counts calls of the registered handler, and nextValid sets whether its next
    // record is valid.
    int handlerCalls = 0;
    bool nextValid = true;
};

void HttpHandlerTest::init()
{
    handlerCalls = 0;
    nextValid = true;
    requests->requestTable.clear();
    responses->responseTable.clear();
    // The handler receives the registering object, the JSON object and the argument list, and
    // copies the sequence number from the first argument.
    requests->regist<HttpHandlerTest>(
        kKey, this, [](HttpHandlerTest *self, const QJsonObject &, const QList<QVariant> &args) {
            ++self->handlerCalls;
            HttpMessage msg;
            msg.seq = args.first().toUInt();
            msg.valid = self->nextValid;
            return msg;
        });
}

void HttpHandlerTest::registFirstWins()
{
    // A second registration under the same key is ignored: dispatch still reaches the first
    // handler, as handlerCalls of 1 shows.
    requests->regist<HttpHandlerTest>(
        kKey, this,
        [](HttpHandlerTest *, const QJsonObject &, const QList<QVariant> &) { return HttpMessage(); });
    QVERIFY(requests->dispatch(kKey, {}, {5u}));
    QCOMPARE(handlerCalls, 1);
}

void HttpHandlerTest::dispatchRefusesBadArguments_data()
{
    QTest::addColumn<QList<QVariant>>("args");
    // Each row is refused before the handler runs. The sequence number must be a whole,
    // non-negative value that fits in 32 bits, and 1 << 32 is one past the largest.
    QTest::addRow("empty list") << QList<QVariant>{};
    QTest::addRow("text that is no number") << QList<QVariant>{QStringLiteral("seven")};
    QTest::addRow("negative number") << QList<QVariant>{-3};
    QTest::addRow("invalid variant") << QList<QVariant>{QVariant()};
    QTest::addRow("beyond 32 bits") << QList<QVariant>{QVariant(qlonglong(1) << 32)};
    QTest::addRow("fraction") << QList<QVariant>{QVariant(1.5)};
    QTest::addRow("negative fraction") << QList<QVariant>{QVariant(-0.4)};
    QTest::addRow("float fraction") << QList<QVariant>{QVariant(2.25f)};
    QTest::addRow("infinity") << QList<QVariant>{QVariant(std::numeric_limits<double>::infinity())};
}

void HttpHandlerTest::dispatchRefusesBadArguments()
{
    QFETCH(QList<QVariant>, args);
    LogCapture capture(7);
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    QVERIFY(!requests->dispatch(kKey, {}, args));
    QCOMPARE(handlerCalls, 0);
    QCOMPARE(sent.count(), 0);
    // Each refusal logs exactly one error that mentions the sequence number.
    QCOMPARE(capture.errors().size(), 1);
    QVERIFY(capture.errors().first().contains(QStringLiteral("sequence number")));
}

void HttpHandlerTest::dispatchSendsValidRecords()
{
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    // Digit text converts to a number, and so does a double with no fraction, such as 13.0 on the
    // next line.
    QVERIFY(requests->dispatch(kKey, {}, {QStringLiteral("12")}));
    QVERIFY(requests->dispatch(kKey, {}, {QVariant(13.0)}));
    QCOMPARE(sent.count(), 2);
    QCOMPARE(sent.at(0).first().value<HttpMessage>().seq, 12u);
    QCOMPARE(sent.at(1).first().value<HttpMessage>().seq, 13u);
}

// Values go into a log line in one step: a "%2" inside a key stays as it is.
void HttpHandlerTest::keyTextIsLoggedAsItIs()
{
    LogCapture capture(7);
    // An unregistered key makes dispatch return false and log the key and the sequence number.
    QVERIFY(!requests->dispatch("req%2key", {}, {5u}));
    QVERIFY(!requests->dispatch("req%1key", {}, {6u}));
    // A reply key with no route and a single argument is refused with an error.
    responses->onReplyMessage("rsp%1%2", {1u});
    QCOMPARE(capture.errors().size(), 3);
    // The key is quoted in the error just as it was passed, followed by ", seq:" and the number.
    QVERIFY2(capture.errors().at(0).contains(QStringLiteral("\"req%2key\", seq:5")),
             qPrintable(capture.errors().at(0)));
    QVERIFY2(capture.errors().at(1).contains(QStringLiteral("\"req%1key\", seq:6")),
             qPrintable(capture.errors().at(1)));
    QVERIFY2(capture.errors().at(2).contains(QStringLiteral("\"rsp%1%2\" refused: 1 arguments")),
             qPrintable(capture.errors().at(2)));
}

void HttpHandlerTest::validRecordWithoutClientIsAnswered()
{
    // A route exists, and the handler makes a valid record, yet with no client to send it the
    // request is still answered as a failure.
    responses->responseTable.emplace(kReplyKey, replyRoute(2));
    LogCapture capture(7);
    QSignalSpy answered(responses, &HttpRspHandler::response);
    QVERIFY(requests->dispatch(kKey, {}, {4u}));
    // The answer arrives on a later event-loop pass, so QTRY_COMPARE keeps processing events until
    // it appears or times out.
    QTRY_COMPARE(answered.count(), 1);
    const auto response = answered.first().at(1).value<NetWorkResponse>();
    QCOMPARE(response.seq, 4u);
    QCOMPARE(response.code, 0);
    // The answer is marked invalid with code 0, and one "no client" error is logged.
    QCOMPARE(response.valid, false);
    QCOMPARE(capture.errors().size(), 1);
    QVERIFY(capture.errors().first().contains(QStringLiteral("no client")));
}

void HttpHandlerTest::refusedRecordIsAnsweredWhenRouted_data()
{
    QTest::addColumn<bool>("routed");
    QTest::addRow("with reply route") << true;
    QTest::addRow("without reply route (cancel)") << false;
}

void HttpHandlerTest::refusedRecordIsAnsweredWhenRouted()
{
    QFETCH(bool, routed);
    // The record comes from the reply route, as every answer does: its kind is the route's.
    if (routed)
        responses->responseTable.emplace(kReplyKey, replyRoute(7));
    // The handler now returns an invalid record, which must not be sent.
    nextValid = false;
    QSignalSpy sent(requests, &HttpReqHandler::sendHttpMsg);
    QSignalSpy answered(responses, &HttpRspHandler::response);

    // dispatch still returns true: the request was handled even though its record was refused.
    QVERIFY(requests->dispatch(kKey, {}, {9u}));
    QCOMPARE(sent.count(), 0);
    QCOMPARE(answered.count(), 0); // answered through the event loop, never inside dispatch
    // Waiting runs the event loop, so the routed answer can arrive and a stray unrouted answer
    // would also show.
    QTest::qWait(20);
    QCOMPARE(answered.count(), routed ? 1 : 0);
    if (!routed)
        return;
    // The response carries the reply key as its first argument, and the record built by the route
    // as its second.
    QCOMPARE(answered.first().at(0).toString(), QString::fromStdString(kReplyKey));
    const auto response = answered.first().at(1).value<NetWorkResponse>();
    QCOMPARE(response.seq, 9u);
    QCOMPARE(response.code, 0);
    // A refused record gets an empty body and code 0 from the route, with kind 7 proving this
    // route built it.
    QCOMPARE(response.body, QString());
    QCOMPARE(response.kind, 7);
    QCOMPARE(response.valid, false);
}

void HttpHandlerTest::cancelSlotNamesTheClientTarget()
{
    QSignalSpy cancelled(requests, &HttpReqHandler::cancelHttpReq);
    // The cancel slot re-emits the sequence number with the fixed target name "crvn_client".
    requests->onCrvnCancel(7);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(cancelled.first().at(0).toString(), QStringLiteral("crvn_client"));
    QCOMPARE(cancelled.first().at(1).toUInt(), 7u);
}

void HttpHandlerTest::replyRoutingIsQueued()
{
    responses->responseTable.emplace(kReplyKey, replyRoute(2));
    QSignalSpy answered(responses, &HttpRspHandler::response);
    MsgFactory::sendMsg(MsgObj(MSG_TYPE_REPLY, kReplyKey, {3u, 200, QStringLiteral("abc")}, -1), "");
    // MsgFactory delivers the reply on a later event-loop pass, never inside sendMsg.
    QCOMPARE(answered.count(), 0);
    QTRY_COMPARE(answered.count(), 1);
    const auto response = answered.first().at(1).value<NetWorkResponse>();
    QCOMPARE(response.seq, 3u);
    QCOMPARE(response.code, 200);
    QCOMPARE(response.body, QStringLiteral("abc"));
}

void HttpHandlerTest::shortReplyIsRefused()
{
    int calls = 0;
    // This route counts its calls, and the count must stay zero.
    responses->responseTable.emplace(kReplyKey, [&calls](const QList<QVariant> &) {
        ++calls;
        return NetWorkResponse();
    });
    LogCapture capture(7);
    QSignalSpy answered(responses, &HttpRspHandler::response);
    // A routed reply with only two arguments is refused before its route runs.
    MsgFactory::sendMsg(MsgObj(MSG_TYPE_REPLY, kReplyKey, {3u, 200}, -1), "");
    // A reply under a key with no route is refused as well.
    MsgFactory::sendMsg(MsgObj(MSG_TYPE_REPLY, "elsewhere", {3u, 200, QString()}, -1), "");
    QTRY_COMPARE(capture.errors().size(), 2);
    QCOMPARE(calls, 0);
    QCOMPARE(answered.count(), 0);
    // The first captured error is for the unrouted key and the second is for the short reply.
    QVERIFY(capture.errors().at(0).contains(QStringLiteral("no route")));
    QVERIFY(capture.errors().at(1).contains(QStringLiteral("2 arguments")));
}

QTEST_GUILESS_MAIN(HttpHandlerTest)
#include "tst_httphandler.moc"
