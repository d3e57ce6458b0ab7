// Request translation: a request message (key, JSON object, argument list) through
// HttpReqHandler::dispatch into DoCorvaneReq's handlers and the general builder.
//
// Input: a JSON array [key, request, args, config].
//   key     a number picks one of the 17 registered keys; a string is used as it is
//   request the request's JSON object
//   args    the argument list (see corvanefuzz::argFromJson)
//   config  optional configuration values set for this input only
//
// Checked for every input: one answer at most, and exactly one for a registered
// operation with a valid sequence number (the record sent, or the refusal); a record
// is sent only for a configured account; members never add path segments, query or
// fragment marks, or header lines; the add-contact body is well-formed XML.

#include "fuzzsupport.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "httpreqcommon.h"
#include "networkrequest.h"

#include "request/crvnoperations.h"
#include "request/docorvanereq.h"
#include "response/docorvanersp.h"

#include <QXmlStreamReader>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using corvanetest::ConfigScope;

namespace {

struct State
{
    std::vector<std::string> keys;                     // the 17 registered keys, in order
    std::map<std::string, std::vector<QString>> names; // key -> request names in the file
    std::shared_ptr<HttpHelperCommon> templates;       // the file, to compare against
    QList<HttpMessage> sent;
    QList<unsigned int> cancels;
    int responses = 0;
};

State &state()
{
    static State s;
    return s;
}

std::string key(ReqEvent event, Operation operation)
{
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

void setUp()
{
    corvanefuzz::init();
    DevicePaths::setRoot(QStringLiteral(CORVANE_SOURCE_DIR "/device"));
    State &s = state();
    s.templates = std::make_shared<HttpHelperCommon>(DoCorvaneReq::requestCfgPath);
    for (const CrvnOperation &operation : kCrvnOperations) {
        std::vector<QString> &names = s.names[key(operation.event, operation.operation)];
        names.push_back(QString::fromLatin1(operation.requestName));
        if (operation.idChooses())
            names.push_back(QString::fromLatin1(operation.requestNameAll));
    }

    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    config->setValues({
        {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
        {QStringLiteral("Account2OvqUser"), QStringLiteral("b/../o?b#x\r\nInjected: 1")},
        {QStringLiteral("Account3OvqUser"), QStringLiteral("\u00e9\u4e2d\U0001F600 %2F")},
        {QStringLiteral("Account20OvqUser"), QStringLiteral("..")},
        {QStringLiteral("PrivacyCvOvqServerVersion"), QStringLiteral("v2.0")},
    });

    HttpReqHandler *requests = factory::getInstance<HttpReqHandler>();
    factory::getInstance<DoCorvaneReq>();
    factory::getInstance<DoCorvaneRsp>();
    for (const auto &entry : requests->requestTable)
        s.keys.push_back(entry.first);
    QObject::connect(requests, &HttpReqHandler::sendHttpMsg,
                     [](const HttpMessage &msg) { state().sent.append(msg); });
    QObject::connect(requests, &HttpReqHandler::cancelHttpReq,
                     [](const QString &, unsigned int seq) { state().cancels.append(seq); });
    QObject::connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response,
                     [](const QString &, const NetWorkResponse &) { ++state().responses; });
}

CrvnBody bodyOf(const std::string &requestKey)
{
    for (const CrvnOperation &operation : kCrvnOperations) {
        if (key(operation.event, operation.operation) == requestKey)
            return operation.body;
    }
    return CrvnBody::None;
}

int countOf(const QString &text, QChar c)
{
    return text.count(c);
}

// The record's path came from one of the key's templates with members filled in.
bool pathMatchesTemplate(const std::string &requestKey, const QString &url)
{
    for (const QString &name : state().names[requestKey]) {
        const QString tmpl = state().templates->entry(name).url;
        if (countOf(tmpl, QLatin1Char('/')) == countOf(url, QLatin1Char('/')) &&
            countOf(url, QLatin1Char('?')) <= countOf(tmpl, QLatin1Char('?')) &&
            countOf(url, QLatin1Char('#')) <= countOf(tmpl, QLatin1Char('#')))
            return true;
    }
    return false;
}

void checkRecord(const std::string &requestKey, const QJsonObject &request, const HttpMessage &msg)
{
    const QString detail = QStringLiteral("key %1, url %2").arg(QString::fromStdString(requestKey), msg.url);
    FUZZ_CHECK(msg.valid, detail);
    FUZZ_CHECK(msg.hash == QString::fromStdString(requestKey), detail);
    // Only text names an account; any other member type reads as account 0.
    FUZZ_CHECK(request.value(QLatin1String("accountIndex")).isString() || msg.accountIndex == 0, detail);
    const QString user = factory::getInstance<ConfigMgr>()->get<QString>(
        QStringLiteral("Account%1OvqUser").arg(msg.accountIndex).toStdString(), QString());
    FUZZ_CHECK(!user.isEmpty(), detail);
    FUZZ_CHECK(pathMatchesTemplate(requestKey, msg.url), detail);
    FUZZ_CHECK(!msg.url.contains(QLatin1Char('\r')) && !msg.url.contains(QLatin1Char('\n')), detail);
    const QStringList segments = msg.url.split(QLatin1Char('/'));
    FUZZ_CHECK(!segments.contains(QStringLiteral("..")) && !segments.contains(QStringLiteral(".")), detail);
    for (const auto &header : msg.header) {
        FUZZ_CHECK(!header.second.contains(QLatin1Char('\r')) && !header.second.contains(QLatin1Char('\n')),
                   detail + QStringLiteral(", header ") + header.first);
    }
    const bool both =
        request.contains(QLatin1String("username")) && request.contains(QLatin1String("password"));
    FUZZ_CHECK(msg.username == (both ? request.value(QLatin1String("username")).toString() : QString()),
               detail);
    FUZZ_CHECK(msg.password == (both ? request.value(QLatin1String("password")).toString() : QString()),
               detail);

    if (bodyOf(requestKey) == CrvnBody::PersonalContactXml) {
        QXmlStreamReader reader(msg.body);
        int elements = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
        FUZZ_CHECK(!reader.hasError(), QStringLiteral("body %1: %2").arg(msg.body, reader.errorString()));
        FUZZ_CHECK(elements >= 2, QStringLiteral("body %1").arg(msg.body));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonValue input = corvanefuzz::parseJson(data, size);
    if (!input.isArray())
        return -1; // not kept in the corpus
    const QJsonArray array = input.toArray();
    State &s = state();

    std::string requestKey;
    const QJsonValue keyValue = array.at(0);
    if (keyValue.isString())
        requestKey = keyValue.toString().toStdString();
    else
        requestKey = s.keys[corvanefuzz::toUInt32(keyValue, 0) % s.keys.size()];
    const QJsonObject request = array.at(1).toObject();
    const QList<QVariant> args = corvanefuzz::argsFromJson(array.at(2).toArray());
    ConfigScope config;
    corvanefuzz::setAll(config, array.at(3).toObject());

    s.sent.clear();
    s.cancels.clear();
    s.responses = 0;
    factory::getInstance<HttpReqHandler>()->dispatch(requestKey, request, args);
    corvanefuzz::drainEvents();

    bool seqOk = false;
    const qlonglong seq = args.isEmpty() ? -1 : args.first().toLongLong(&seqOk);
    seqOk = seqOk && seq >= 0 && seq <= qlonglong(std::numeric_limits<unsigned int>::max());
    // A floating-point sequence number must be whole: 1.5 would name request 2.
    if (seqOk &&
        (args.first().userType() == QMetaType::Double || args.first().userType() == QMetaType::Float)) {
        const double number = args.first().toDouble();
        seqOk = std::isfinite(number) && std::trunc(number) == number;
    }
    const bool registered = s.names.count(requestKey) != 0;
    const QString detail = QStringLiteral("key %1: %2 sent, %3 refused, %4 cancels")
                               .arg(QString::fromStdString(requestKey))
                               .arg(s.sent.size())
                               .arg(s.responses)
                               .arg(s.cancels.size());

    if (requestKey == "CrvnCancel") {
        FUZZ_CHECK(s.sent.isEmpty() && s.responses == 0, detail);
        FUZZ_CHECK(s.cancels.size() == (seqOk ? 1 : 0), detail);
        if (seqOk)
            FUZZ_CHECK(s.cancels.first() == static_cast<unsigned int>(seq), detail);
        return 0;
    }
    FUZZ_CHECK(s.cancels.isEmpty(), detail);
    const int answers = s.sent.size() + s.responses;
    FUZZ_CHECK(answers == ((registered && seqOk) ? 1 : 0), detail);
    for (const HttpMessage &msg : qAsConst(s.sent)) {
        FUZZ_CHECK(msg.seq == static_cast<unsigned int>(seq), detail);
        checkRecord(requestKey, request, msg);
    }
    return 0;
}
