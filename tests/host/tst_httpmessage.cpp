/*
 * Checks that HttpMessage keeps every field through copy and move. Compile-time assertions require
 * non-throwing move construction and move assignment. The tests fill a sample record, copy or move
 * it, and compare each field with a fresh sample. In the copy cases the source is destroyed before
 * the check, so the copy must hold its own data.
 */
#include "httpmessage.h"

#include <QtTest>

#include <memory>
#include <type_traits>
#include <utility>

// Moving a record must be cheap and cannot fail: containers of records (the in-flight
// table, queued signal arguments) move them when they grow.
static_assert(std::is_nothrow_move_constructible<HttpMessage>::value, "HttpMessage moves without copying");
static_assert(std::is_nothrow_move_assignable<HttpMessage>::value,
              "HttpMessage move-assigns without copying");

namespace {

// Every field gets a non-default value, so a field that a copy or move drops shows up as a
// mismatch.
HttpMessage sampleRecord()
{
    HttpMessage msg;
    msg.seq = 41;
    msg.hash = QStringLiteral("srv2.ev4.op0");
    msg.op = 2;
    msg.url = QStringLiteral("/ovq-actions/v2.0/user/alice/directories/CallLogs");
    msg.query = {{QStringLiteral("sortColumn"), QStringLiteral("time")}, {QStringLiteral("type"), QString()}};
    msg.body = QStringLiteral("<x/>");
    msg.partType = 2;
    msg.header = {{QStringLiteral("Accept"), QStringLiteral("application/xml")}};
    msg.valid = true;
    msg.accountIndex = 1;
    msg.username = QStringLiteral("u");
    msg.password = QStringLiteral("p");
    return msg;
}

// The reference is built fresh for each check, so it never depends on the record under test.
void verifySample(const HttpMessage &msg)
{
    const HttpMessage expected = sampleRecord();
    QCOMPARE(msg.seq, expected.seq);
    QCOMPARE(msg.hash, expected.hash);
    QCOMPARE(msg.op, expected.op);
    QCOMPARE(msg.url, expected.url);
    // The query and header lists are compared with == inside QVERIFY rather than with QCOMPARE.
    QVERIFY(msg.query == expected.query);
    QCOMPARE(msg.body, expected.body);
    QCOMPARE(msg.partType, expected.partType);
    QVERIFY(msg.header == expected.header);
    QCOMPARE(msg.valid, expected.valid);
    QCOMPARE(msg.accountIndex, expected.accountIndex);
    QCOMPARE(msg.username, expected.username);
    QCOMPARE(msg.password, expected.password);
}

} // namespace

class HttpMessageTest : public QObject
{
    Q_OBJECT

private slots:
    void copyOutlivesItsSource();
    void moveCarriesTheWholeRecord();
};

void HttpMessageTest::copyOutlivesItsSource()
{
    // The source lives on the heap and is freed before the check, so any data the copy still
    // shared with it would fail.
    auto source = std::make_unique<HttpMessage>(sampleRecord());
    const HttpMessage copy(*source);
    source.reset();
    verifySample(copy);

    HttpMessage assigned;
    {
        const HttpMessage other = sampleRecord();
        assigned = other;
    }
    verifySample(assigned);
}

void HttpMessageTest::moveCarriesTheWholeRecord()
{
    HttpMessage source = sampleRecord();
    // Only the target is checked after a move. The moved-from source is left uninspected.
    const HttpMessage moved(std::move(source));
    verifySample(moved);

    HttpMessage target;
    HttpMessage other = sampleRecord();
    target = std::move(other);
    verifySample(target);
}

QTEST_GUILESS_MAIN(HttpMessageTest)
#include "tst_httpmessage.moc"
