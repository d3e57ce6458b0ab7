/*
 * Tests DoCorvaneRsp against the HttpRspHandler that factory returns, which is shared by every
 * test. Constructing a DoCorvaneRsp adds a reply handler to the handler's responseTable for each
 * server event and operation key. Each handler turns a reply argument list of sequence, code and
 * body into a NetWorkResponse. Destroying the object must leave the table empty. The last test
 * goes through onReplyMessage and checks that the response signal carries the key and the
 * converted response.
 */
#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "response/docorvanersp.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>

namespace {

std::string replyKey(ReqEvent event, Operation operation)
{
    // The key is "rsp" followed by genHash for the CRVN server type, so it matches only if it is
    // built the same way the response class builds its keys.
    return "rsp" + NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

std::set<std::string> expectedReplyKeys()
{
    // There are sixteen keys in a set, so order does not matter. Comparing the whole set fails on
    // an extra registration as well as a missing one.
    return {replyKey(REQ_EVENT_CALL_LOG, OPERATION_GET),
            replyKey(REQ_EVENT_CALL_LOG, OPERATION_DELETE),
            replyKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET),
            replyKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD),
            replyKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE),
            replyKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET),
            replyKey(REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET),
            replyKey(REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET),
            replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY),
            replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ),
            replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD),
            replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_GET),
            replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE),
            replyKey(REQ_EVENT_CALLS, OPERATION_GET),
            replyKey(REQ_EVENT_CALLS, OPERATION_PARK),
            replyKey(REQ_EVENT_CALLS, OPERATION_RETRIEVE)};
}

} // namespace

class DoCorvaneRspTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void registersAndWithdrawsItsKeys();
    void generalResponse_data();
    void generalResponse();
    void replyMessageBecomesResponse();

private:
    // This is the shared singleton, used but not owned here. Its table outlives each test
    // function.
    HttpRspHandler *responses = factory::getInstance<HttpRspHandler>();
};

void DoCorvaneRspTest::init()
{
    // QtTest runs init before every test function, so entries registered by an earlier test cannot
    // reach a later one.
    responses->responseTable.clear();
}

void DoCorvaneRspTest::registersAndWithdrawsItsKeys()
{
    const std::string taken = replyKey(REQ_EVENT_CALLS, OPERATION_GET);
    // A foreign handler that answers with code -99 is put on one key before the object exists.
    // This shows whether construction leaves an existing entry in place.
    responses->responseTable.emplace(taken, [](const QList<QVariant> &) {
        NetWorkResponse foreign;
        foreign.code = -99;
        return foreign;
    });

    auto rsp = std::make_unique<DoCorvaneRsp>();
    std::set<std::string> keys;
    for (const auto &entry : responses->responseTable)
        keys.insert(entry.first);
    QCOMPARE(keys, expectedReplyKeys());
    // The foreign handler must still answer -99, so registration did not replace it.
    QCOMPARE(responses->responseTable.at(taken)({1u, 200, QString()}).code, -99);
    for (const std::string &key : expectedReplyKeys()) {
        if (key == taken)
            continue;
        // Every other key must give a valid response that echoes sequence 5 and code 200.
        const NetWorkResponse answer = responses->responseTable.at(key)({5u, 200, QStringLiteral("b")});
        QVERIFY2(answer.valid && answer.seq == 5 && answer.code == 200, key.c_str());
    }

    // After destruction the table must be empty, so the key that was taken before construction is
    // removed too.
    rsp.reset();
    QVERIFY(responses->responseTable.empty());
}

void DoCorvaneRspTest::generalResponse_data()
{
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<uint>("seq");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("body");
    QTest::addRow("success") << QVariantList{7u, 200, QStringLiteral("abc")} << 7u << 200 << "abc";
    QTest::addRow("cancelled or timed out") << QVariantList{7u, 4, QString()} << 7u << 4 << "";
    QTest::addRow("HTTP error keeps its body")
        << QVariantList{8u, 404, QStringLiteral("<e/>")} << 8u << 404 << "<e/>";
    // A code that is not a number becomes 0, while the sequence and body are still taken from the
    // list.
    QTest::addRow("code not a number")
        << QVariantList{7u, QStringLiteral("abc"), QStringLiteral("x")} << 7u << 0 << "x";
    // With only the sequence present, code falls back to 0 and body to empty, and the response is
    // still marked valid.
    QTest::addRow("short list") << QVariantList{9u} << 9u << 0 << "";
}

void DoCorvaneRspTest::generalResponse()
{
    QFETCH(QVariantList, args);
    QFETCH(uint, seq);
    QFETCH(int, code);
    QFETCH(QString, body);
    DoCorvaneRsp rsp;
    const NetWorkResponse response = rsp.OnMsgCrvnGeneralRsp(args);
    QCOMPARE(response.seq, seq);
    QCOMPARE(response.code, code);
    QCOMPARE(response.body, body);
    // Kind is 2 on every row, whatever the code.
    QCOMPARE(response.kind, 2);
    QVERIFY(response.valid);
}

void DoCorvaneRspTest::replyMessageBecomesResponse()
{
    DoCorvaneRsp rsp;
    // The spy records each emission of the response signal. The count is checked right after the
    // call, so the emission must happen synchronously.
    QSignalSpy delivered(responses, &HttpRspHandler::response);
    const std::string key = replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ);
    responses->onReplyMessage(key, {21u, 500, QStringLiteral("fault")});
    QCOMPARE(delivered.size(), 1);
    QCOMPARE(delivered.at(0).at(0).toString(), QString::fromStdString(key));
    const NetWorkResponse response = delivered.at(0).at(1).value<NetWorkResponse>();
    QCOMPARE(response.seq, 21u);
    QCOMPARE(response.code, 500);
    QCOMPARE(response.body, QStringLiteral("fault"));
    QCOMPARE(response.kind, 2);
    QVERIFY(response.valid);
}

QTEST_GUILESS_MAIN(DoCorvaneRspTest)
#include "tst_docorvanersp.moc"
