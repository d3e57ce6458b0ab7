/*
 * Checks HttpHelperCommon and DoHttpReqCommon. HttpHelperCommon loads a JSON map of named request
 * entries (method, url, query, header) from a device path. DoHttpReqCommon looks up one entry by
 * name in a shared helper and fills its "{member}" placeholders from a request object.
 * initTestCase loads kConfig once into a shared helper that most tests only read. Tests needing
 * other file content build their own DeviceRoot and helper, so the shared one keeps its nine
 * entries. The expected method codes are GET 2, PUT 3, POST 4, DELETE 5 and 0 for anything else,
 * including a path that cannot be filled.
 */
#include "httpreqcommon.h"
#include "request/requesttestsupport.h"

#include "deviceroot.h"
#include "logcapture.h"

#include "devicepaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtTest>

#include <memory>

// Lets the query and header maps travel through QTest data columns.
Q_DECLARE_METATYPE(TextMap)

using corvanetest::DeviceRoot;
using corvanetest::LogCapture;

namespace {

const QString kRequestConfig = QLatin1String(DevicePaths::kRequestConfig);

// Nine entries. "get" has placeholders in its path, query and header; "lower", "patch", "number"
// and "none" each lead to code 0; "braces" holds placeholder edge cases.
const QByteArray kConfig = R"({
  "get":    { "method": "GET", "url": "/u/{userid}/m/{id}/x",
              "query": { "q": "{name}", "fixed": "time", "mixed": "x{name}" },
              "header": { "Accept": "application/xml", "X-Id": "id={id}" } },
  "put":    { "method": "PUT" },
  "post":   { "method": "POST" },
  "delete": { "method": "DELETE" },
  "lower":  { "method": "get" },
  "patch":  { "method": "PATCH" },
  "number": { "method": 2 },
  "none":   { "url": "/none" },
  "braces": { "query": { "kept": "{}", "gone": "{absent}", "twice": "{id}{id}" },
              "header": { "A": "{}", "B": "{{id}}", "C": "a{id", "D": "x{id}y{id}", "E": "{id}}" } }
})";

QJsonObject json(const QByteArray &text)
{
    // Text that fails to parse gives an empty object, which the tests use as a request with no
    // members.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class HttpReqCommonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void methodCode_data();
    void methodCode();
    void unknownNameIsEmpty();
    void urlPlaceholders_data();
    void urlPlaceholders();
    void unfillablePathIsNotSendable_data();
    void unfillablePathIsNotSendable();
    void pathWithoutPlaceholdersIsAlwaysSendable();
    void queryPlaceholders_data();
    void queryPlaceholders();
    void headerValuesCannotAddLines();
    void placeholderSyntax();
    void badFileIsReportedAndOldContentKept_data();
    void badFileIsReportedAndOldContentKept();
    void emptyPathReReadsConstructionFile();
    void namesGivenTwice_data();
    void namesGivenTwice();
    void missingFileAtConstructionLeavesEmpty();
    void shippedFileCoversEveryRequestName();

private:
    std::unique_ptr<DeviceRoot> root;
    // Shared because DoHttpReqCommon takes the helper as a shared pointer and reads entries
    // through it, so a reload is visible to objects that already exist.
    std::shared_ptr<HttpHelperCommon> helper;
};

void HttpReqCommonTest::initTestCase()
{
    root = std::make_unique<DeviceRoot>();
    QVERIFY(root->isValid());
    QVERIFY(root->write(kRequestConfig, kConfig));
    helper = std::make_shared<HttpHelperCommon>(kRequestConfig);
    // The count includes entries whose method yields code 0; the loader keeps them.
    QCOMPARE(helper->size(), 9);
}

void HttpReqCommonTest::methodCode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("op");
    QTest::addRow("GET") << "get" << 2;
    QTest::addRow("PUT") << "put" << 3;
    QTest::addRow("POST") << "post" << 4;
    QTest::addRow("DELETE") << "delete" << 5;
    // The method name is matched case-sensitively, so "get" gives 0 rather than 2.
    QTest::addRow("lower case") << "lower" << 0;
    QTest::addRow("other method") << "patch" << 0;
    QTest::addRow("not a string") << "number" << 0;
    QTest::addRow("no method") << "none" << 0;
}

void HttpReqCommonTest::methodCode()
{
    QFETCH(QString, name);
    QFETCH(int, op);
    // getOp() without a request gives the entry's method code alone; no placeholder check takes
    // part.
    QCOMPARE(DoHttpReqCommon(name, QStringLiteral("key"), helper).getOp(), op);
}

void HttpReqCommonTest::unknownNameIsEmpty()
{
    // A name missing from the file gives code 0 and an empty URL, query and header, with no
    // failure raised.
    const DoHttpReqCommon common(QStringLiteral("getNothing"), QStringLiteral("key"), helper);
    const QJsonObject request = json(R"({"id": "1", "name": "n"})");
    QCOMPARE(common.getOp(), 0);
    QVERIFY(common.getUrl(request).isEmpty());
    QVERIFY(common.getQuery(request).empty());
    QVERIFY(common.getHeader(request).empty());
}

void HttpReqCommonTest::urlPlaceholders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("url");
    // Text, numbers and booleans are written as text into a path segment. An absent, null or
    // object value leaves the segment empty, for example "/u/u/m//x".
    QTest::addRow("text") << QByteArray(R"({"userid": "u", "id": "42"})") << "/u/u/m/42/x";
    QTest::addRow("whole number") << QByteArray(R"({"userid": "u", "id": 42})") << "/u/u/m/42/x";
    QTest::addRow("negative number") << QByteArray(R"({"userid": "u", "id": -7})") << "/u/u/m/-7/x";
    QTest::addRow("fraction") << QByteArray(R"({"userid": "u", "id": 1.5})") << "/u/u/m/1.5/x";
    QTest::addRow("boolean") << QByteArray(R"({"userid": "u", "id": true})") << "/u/u/m/true/x";
    QTest::addRow("absent") << QByteArray(R"({"userid": "u"})") << "/u/u/m//x";
    QTest::addRow("null") << QByteArray(R"({"userid": "u", "id": null})") << "/u/u/m//x";
    QTest::addRow("object") << QByteArray(R"({"userid": "u", "id": {"a": 1}})") << "/u/u/m//x";
    // The slash is percent-encoded, so "../x" stays inside one segment as "..%2Fx".
    QTest::addRow("parent and slash") << QByteArray(R"({"userid": "u", "id": "../x"})") << "/u/u/m/..%2Fx/x";
    QTest::addRow("slash") << QByteArray(R"({"userid": "a/b", "id": "1"})") << "/u/a%2Fb/m/1/x";
    QTest::addRow("question mark") << QByteArray(R"({"userid": "u", "id": "a?b"})") << "/u/u/m/a%3Fb/x";
    QTest::addRow("query text") << QByteArray(R"({"userid": "u", "id": "a&b=c"})") << "/u/u/m/a%26b%3Dc/x";
    // "%" is encoded as well, so "%2F" becomes "%252F" and is not decoded into a slash later.
    QTest::addRow("fragment and percent")
        << QByteArray(R"({"userid": "u", "id": "#%2F"})") << "/u/u/m/%23%252F/x";
    QTest::addRow("non-ASCII") << QByteArray(R"({"userid": "Jürgen", "id": "电话"})")
                               << "/u/J%C3%BCrgen/m/%E7%94%B5%E8%AF%9D/x";
    // A lone ".." or "." is emptied, because normalising the path would drop or climb segments;
    // "..." is kept because it is no dot segment.
    QTest::addRow("parent") << QByteArray(R"({"userid": "u", "id": ".."})") << "/u/u/m//x";
    QTest::addRow("current") << QByteArray(R"({"userid": ".", "id": "1"})") << "/u//m/1/x";
    QTest::addRow("three dots") << QByteArray(R"({"userid": "u", "id": "..."})") << "/u/u/m/.../x";
}

void HttpReqCommonTest::urlPlaceholders()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, url);
    const QString result =
        DoHttpReqCommon(QStringLiteral("get"), QStringLiteral("key"), helper).getUrl(json(request));
    QCOMPARE(result, url);
    // However the server reads it, the path keeps the template's segments.
    const QUrl full(QStringLiteral("http://127.0.0.1") + result, QUrl::StrictMode);
    QVERIFY(full.isValid());
    QCOMPARE(full.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded).count(QLatin1Char('/')), 5);
    QVERIFY(full.query().isEmpty());
}

void HttpReqCommonTest::unfillablePathIsNotSendable_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("member");
    // Absent, empty text, null, array, ".." and "." all count as unfillable for a path member.
    QTest::addRow("absent") << QByteArray(R"({"userid": "u"})") << "id";
    QTest::addRow("empty text") << QByteArray(R"({"userid": "u", "id": ""})") << "id";
    QTest::addRow("null") << QByteArray(R"({"userid": "u", "id": null})") << "id";
    QTest::addRow("array") << QByteArray(R"({"userid": "u", "id": [1]})") << "id";
    QTest::addRow("parent") << QByteArray(R"({"userid": "u", "id": ".."})") << "id";
    QTest::addRow("current") << QByteArray(R"({"userid": ".", "id": "1"})") << "userid";
    // With both members missing, the error names "userid", the first placeholder in path order.
    QTest::addRow("first of two missing") << QByteArray("{}") << "userid";
    QTest::addRow("text") << QByteArray(R"({"userid": "u", "id": "m1"})") << QString();
    // Zero, false and a single space count as filled, so code 2 stays.
    QTest::addRow("zero") << QByteArray(R"({"userid": "u", "id": 0})") << QString();
    QTest::addRow("false") << QByteArray(R"({"userid": "u", "id": false})") << QString();
    QTest::addRow("spaces") << QByteArray(R"({"userid": "u", "id": " "})") << QString();
}

// A path placeholder without a value would address another resource ("DELETE .../m//x"
// reaches the collection): such a request gets method code 0 and one error line.
void HttpReqCommonTest::unfillablePathIsNotSendable()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, member);
    const DoHttpReqCommon common(QStringLiteral("get"), QStringLiteral("key"), helper);
    LogCapture log(3);
    const int op = common.getOp(json(request));
    // The code without a request stays 2, so the failed check does not change the entry.
    QCOMPARE(common.getOp(), 2);
    if (member.isEmpty()) {
        QCOMPARE(op, 2);
        QVERIFY(log.errors().isEmpty());
        return;
    }
    QCOMPARE(op, 0);
    QCOMPARE(log.errors().size(), 1);
    const QString line = log.errors().first();
    // The error line starts with the entry name in quotes and then names the member that left the
    // path unfilled.
    QVERIFY2(line.startsWith(QStringLiteral("DoHttpReqCommon: request \"get\" not sent")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("member \"%1\"").arg(member)), qPrintable(line));
}

void HttpReqCommonTest::pathWithoutPlaceholdersIsAlwaysSendable()
{
    LogCapture log(3);
    // With an empty request, entries whose paths have no placeholders keep their plain codes
    // ("none" 0, "put" 3, unknown 0) and log nothing; an empty path alone is no error.
    QCOMPARE(DoHttpReqCommon(QStringLiteral("none"), QStringLiteral("key"), helper).getOp(QJsonObject()), 0);
    QCOMPARE(DoHttpReqCommon(QStringLiteral("put"), QStringLiteral("key"), helper).getOp(QJsonObject()), 3);
    QCOMPARE(DoHttpReqCommon(QStringLiteral("unknown"), QStringLiteral("key"), helper).getOp(QJsonObject()),
             0);
    QVERIFY(log.errors().isEmpty());
}

// Only "{name}" with a non-empty name free of braces is a placeholder; stray braces stay text.
void HttpReqCommonTest::placeholderSyntax()
{
    const DoHttpReqCommon common(QStringLiteral("braces"), QStringLiteral("key"), helper);
    const QJsonObject request = json(R"({"id": "7"})");
    // "{{id}}" becomes "{7}" because only the inner "{id}" is a placeholder. "a{id" has no closing
    // brace and stays text. "{id}}" becomes "7}".
    const TextMap expectedHeader{{QStringLiteral("A"), QStringLiteral("{}")},
                                 {QStringLiteral("B"), QStringLiteral("{7}")},
                                 {QStringLiteral("C"), QStringLiteral("a{id")},
                                 {QStringLiteral("D"), QStringLiteral("x7y7")},
                                 {QStringLiteral("E"), QStringLiteral("7}")}};
    QCOMPARE(common.getHeader(request), expectedHeader);
    // "gone" drops out because its only content is a placeholder for an absent member. "{id}{id}"
    // fills twice to "77".
    const TextMap expectedQuery{{QStringLiteral("kept"), QStringLiteral("{}")},
                                {QStringLiteral("twice"), QStringLiteral("77")}};
    QCOMPARE(common.getQuery(request), expectedQuery);
}

void HttpReqCommonTest::queryPlaceholders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<TextMap>("query");
    // "q" is dropped because its whole value is a placeholder for an absent member, while "mixed"
    // stays as "x" with the placeholder emptied.
    QTest::addRow("absent member leaves its entry out")
        << QByteArray("{}") << TextMap{{"fixed", "time"}, {"mixed", "x"}};
    QTest::addRow("empty text is kept")
        << QByteArray(R"({"name": ""})") << TextMap{{"q", ""}, {"fixed", "time"}, {"mixed", "x"}};
    // Null counts as present: "q" is kept with empty text, unlike the absent case.
    QTest::addRow("null is kept as empty")
        << QByteArray(R"({"name": null})") << TextMap{{"q", ""}, {"fixed", "time"}, {"mixed", "x"}};
    // Query values are returned as raw text, unlike path segments, which are percent-encoded.
    QTest::addRow("plain text, not encoded")
        << QByteArray(R"({"name": "a&b=c ../x?"})")
        << TextMap{{"q", "a&b=c ../x?"}, {"fixed", "time"}, {"mixed", "xa&b=c ../x?"}};
    QTest::addRow("non-ASCII") << QByteArray(R"({"name": "Müller"})")
                               << TextMap{{"q", "Müller"}, {"fixed", "time"}, {"mixed", "xMüller"}};
    QTest::addRow("number") << QByteArray(R"({"name": 12})")
                            << TextMap{{"q", "12"}, {"fixed", "time"}, {"mixed", "x12"}};
}

void HttpReqCommonTest::queryPlaceholders()
{
    QFETCH(QByteArray, request);
    QFETCH(TextMap, query);
    QCOMPARE(DoHttpReqCommon(QStringLiteral("get"), QStringLiteral("key"), helper).getQuery(json(request)),
             query);
}

void HttpReqCommonTest::headerValuesCannotAddLines()
{
    QJsonObject request;
    request.insert(QStringLiteral("id"), QStringLiteral("7\r\nX-Injected: 1\n"));
    const TextMap header =
        DoHttpReqCommon(QStringLiteral("get"), QStringLiteral("key"), helper).getHeader(request);
    // CR and LF are removed from the filled value, so the input gives the single line
    // "id=7X-Injected: 1". Accept comes straight from the file.
    QCOMPARE(header, (TextMap{{"Accept", "application/xml"}, {"X-Id", "id=7X-Injected: 1"}}));
}

void HttpReqCommonTest::badFileIsReportedAndOldContentKept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("cause");
    QTest::addRow("syntax error") << QByteArray(R"({"get": {"method": "GET",}})") << "parse error at offset";
    // An empty file is reported as a parse error, the same way as a syntax error.
    QTest::addRow("empty file") << QByteArray() << "parse error at offset";
    QTest::addRow("top level array") << QByteArray("[]") << "the top level is not an object";
    QTest::addRow("entry not an object") << QByteArray(R"({"get": "GET"})") << "\"get\" is not an object";
    QTest::addRow("url not text") << QByteArray(R"({"get": {"url": 1}})") << "\"url\" is not a string";
    QTest::addRow("query not an object")
        << QByteArray(R"({"get": {"query": []}})") << "\"query\" is not an object";
    QTest::addRow("header value not text") << QByteArray(R"({"get": {"header": {"Accept": 1}}})")
                                           << "\"header\" value of \"Accept\" is not a string";
    // Header names must be tokens: a space, a colon, CR/LF or an empty name is rejected. The
    // expected message shows CR and LF as \x0d and \x0a.
    QTest::addRow("header name with a space")
        << QByteArray(R"({"get": {"header": {"X Bad": "v"}}})") << "\"header\" name \"X Bad\" is not a token";
    QTest::addRow("header name with a colon") << QByteArray(R"({"get": {"header": {"X-Bad:": "v"}}})")
                                              << "\"header\" name \"X-Bad:\" is not a token";
    QTest::addRow("header name with CR LF") << QByteArray(R"({"get": {"header": {"X\r\nY": "v"}}})")
                                            << "\"header\" name \"X\\x0d\\x0aY\" is not a token";
    QTest::addRow("empty header name")
        << QByteArray(R"({"get": {"header": {"": "v"}}})") << "\"header\" name \"\" is not a token";
}

void HttpReqCommonTest::badFileIsReportedAndOldContentKept()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, cause);
    DeviceRoot local;
    QVERIFY(local.write(kRequestConfig, kConfig));
    // Loaded from good content first, so the failed reload below can be checked against nine known
    // entries.
    HttpHelperCommon loaded(kRequestConfig);
    QVERIFY(local.write(kRequestConfig, content));
    LogCapture log(3);
    // An empty path re-reads the construction path. Since the content there is now bad, load
    // returns false and logs one error line.
    QVERIFY(!loaded.load(QString()));
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(QStringLiteral("HttpHelperCommon::load: ")),
             qPrintable(log.errors().first()));
    QVERIFY2(log.errors().first().contains(DevicePaths::resolve(kRequestConfig)),
             qPrintable(log.errors().first()));
    QVERIFY2(log.errors().first().contains(cause), qPrintable(log.errors().first()));
    // The previous nine entries stay in force, with the "get" URL unchanged.
    QCOMPARE(loaded.size(), 9);
    QCOMPARE(loaded.entry(QStringLiteral("get")).url, QStringLiteral("/u/{userid}/m/{id}/x"));
    // The reason is kept for whoever reports it (corvane check).
    QVERIFY2(loaded.loadError().contains(cause), qPrintable(loaded.loadError()));
}

void HttpReqCommonTest::namesGivenTwice_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("duplicates");
    QTest::addColumn<QString>("url"); // of "a", as loaded

    QTest::addRow("none") << QByteArray(R"({"a": {"method": "GET", "url": "/first"}, "b": {"url": "/b"}})")
                          << QStringList{} << QStringLiteral("/first");
    // The first "a" wins (URL "/first"), and it is reported once as "a".
    QTest::addRow("entry twice")
        << QByteArray(
               R"({"a": {"method": "GET", "url": "/first"}, "a": {"method": "GET", "url": "/second"}})")
        << QStringList{QStringLiteral("a")} << QStringLiteral("/first");
    // A duplicate member inside an entry is reported by path, for example "a/url"; header names
    // likewise, as "a/header/H".
    QTest::addRow("member twice in an entry")
        << QByteArray(R"({"a": {"method": "GET", "url": "/first", "url": "/second"}})")
        << QStringList{QStringLiteral("a/url")} << QStringLiteral("/first");
    QTest::addRow("header name twice")
        << QByteArray(R"({"a": {"url": "/first", "header": {"H": "1", "H": "2"}}, "b": {"url": "/b"}})")
        << QStringList{QStringLiteral("a/header/H")} << QStringLiteral("/first");
    // "a" given three times is listed once, and the later unusable copies (url 5 and 6) do not
    // make the load fail.
    QTest::addRow("second one unusable")
        << QByteArray(R"({"a": {"method": "GET", "url": "/first"}, "a": {"url": 5}, "a": {"url": 6}})")
        << QStringList{QStringLiteral("a")} << QStringLiteral("/first");
    // Names inside a string, or the same name in two entries or in a nested map, are not twice.
    QTest::addRow("same name elsewhere")
        << QByteArray(R"({"a": {"method": "GET", "url": "/first \"url\": x", "header": {"url": "u"}},
                         "b": {"url": "/b", "query": {"url": "1", "Url": "2"}}})")
        << QStringList{} << QStringLiteral("/first \"url\": x");
}

// The first of a name given twice is the one in force, and the file names each such name
// in one warning line.
void HttpReqCommonTest::namesGivenTwice()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, duplicates);
    QFETCH(QString, url);
    DeviceRoot local;
    QVERIFY(local.write(kRequestConfig, content));
    LogCapture log(4);
    const HttpHelperCommon loaded(kRequestConfig);
    // Duplicates are warnings, not load errors, so loadError stays empty in every row.
    QVERIFY(loaded.loadError().isEmpty());
    QCOMPARE(loaded.duplicateNames(), duplicates);
    QCOMPARE(loaded.entry(QStringLiteral("a")).url, url);
    const QStringList warnings = log.texts(TavLogger::Severity::Warning);
    if (duplicates.isEmpty()) {
        QVERIFY(warnings.isEmpty());
        return;
    }
    // All duplicates of one file share a single warning line, joined with ", " in order.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("names %1 more than once: the first of each is used")
                                           .arg(duplicates.join(QStringLiteral(", ")))),
             qPrintable(warnings.first()));
}

void HttpReqCommonTest::emptyPathReReadsConstructionFile()
{
    DeviceRoot local;
    QVERIFY(local.write(kRequestConfig, R"({"a": {"method": "GET", "url": "/first"}})"));
    QVERIFY(local.write(QStringLiteral("/other.json"), R"({"b": {"method": "PUT", "url": "/other"}})"));
    auto loaded = std::make_shared<HttpHelperCommon>(kRequestConfig);
    const DoHttpReqCommon a(QStringLiteral("a"), QStringLiteral("key"), loaded);
    const DoHttpReqCommon b(QStringLiteral("b"), QStringLiteral("key"), loaded);
    QCOMPARE(a.getUrl({}), QStringLiteral("/first"));

    // Another file replaces the content, but not the file an empty path names.
    QVERIFY(loaded->load(QStringLiteral("/other.json")));
    // After loading /other.json, "a" is gone (empty URL) and "b" gives PUT 3.
    QVERIFY(a.getUrl({}).isEmpty());
    QCOMPARE(b.getOp(), 3);

    QVERIFY(local.write(kRequestConfig, R"({"a": {"method": "DELETE", "url": "/second"}})"));
    // The empty path reads the construction file again: "a" returns as DELETE 5 at "/second", and
    // "b" disappears (code 0).
    QVERIFY(loaded->load(QString()));
    QCOMPARE(a.getUrl({}), QStringLiteral("/second"));
    QCOMPARE(a.getOp(), 5);
    QCOMPARE(b.getOp(), 0);
}

void HttpReqCommonTest::missingFileAtConstructionLeavesEmpty()
{
    DeviceRoot local;
    LogCapture log(3);
    // The local root holds no such file. The helper starts with zero entries and logs one error
    // naming the resolved path.
    HttpHelperCommon loaded(QStringLiteral("/etc/none.json"));
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().contains(DevicePaths::resolve(QStringLiteral("/etc/none.json"))),
             qPrintable(log.errors().first()));
}

void HttpReqCommonTest::shippedFileCoversEveryRequestName()
{
    // Points DevicePaths at the shipped device directory in the source tree only while loading,
    // and resets it before any check can return early.
    DevicePaths::setRoot(QStringLiteral(CORVANE_SOURCE_DIR "/device"));
    LogCapture log(3);
    const HttpHelperCommon shipped(kRequestConfig);
    DevicePaths::setRoot(QString());
    QVERIFY(log.errors().isEmpty());
    const QStringList names = {"getCallLogs",        "deleteCallLogs",      "getPersonalContacts",
                               "addPersonalContact", "delPersonalContacts", "getBussinessContacts",
                               "getCommonContacts",  "getCustomContact",    "getMesssageSum",
                               "markAsRead",         "markAllAsRead",       "markAsUnread",
                               "markAllAsUnread",    "getMesssageList",     "messageDelete",
                               "getCalls",           "getParkCalls",        "getRetrieveCalls"};
    // Expects exactly the 18 names, each with a method code other than 0 and a "/{userid}/"
    // segment in its URL.
    QCOMPARE(shipped.size(), names.size());
    for (const QString &name : names) {
        QVERIFY2(shipped.contains(name), qPrintable(name));
        const HttpHelperCommon::Entry entry = shipped.entry(name);
        QVERIFY2(entry.op != 0, qPrintable(name));
        QVERIFY2(entry.url.contains(QStringLiteral("/{userid}/")), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(HttpReqCommonTest)
#include "tst_httpreqcommon.moc"
