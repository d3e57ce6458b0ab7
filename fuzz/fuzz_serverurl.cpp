// The server-URL function, the URL validators and the client's URL building: random
// settings into ConfigMgr, the functions the plug-in registers with ProxyManager, then
// CorvaneClient::connectTo / generateRealUrl and the full-URL and header building of
// sendReqest. Methods are kept outside GET/PUT/POST/DELETE, so nothing is ever sent.
//
// Input: a JSON array [settings, base, message].
//   settings  configuration values; null removes a key, "x:<hex>" gives raw bytes read
//             as UTF-8 (the host's boundary conversion); password keys are not taken
//   base      text for connectTo (absent: the server URL)
//   message   an HttpMessage: url, query, header, op, accountIndex, username, body, hash;
//             "password" present puts a known secret into the record
//
// Checked: the URL function's form (empty for an empty address, a scheme in front, a
// whole port from 1 to 65535 at the end, no path, query, fragment or user info); a validator accepts only its
// own scheme, and only with PlatformMode 2 and CvOvqEnable; generateRealUrl ends the base URL with one "/";
// sendReqest sends nothing for these methods and answers the requester exactly once;
// no log line carries a password or an Authorization value.

#include "fuzzsupport.h"

#include "client/corvaneclient.h"
#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "proxymanager.h"

#include <QNetworkReply>

#include <memory>

using corvanetest::ConfigScope;

namespace {

const QString kBasicSecret = QStringLiteral("Pw-Basic-Secret-7Q");
const QString kSipSecret = QStringLiteral("Pw-Sip-Secret-7Q");
const QString kMessageSecret = QStringLiteral("Pw-Message-Secret-7Q");

struct State
{
    std::shared_ptr<CorvaneClient> client;
    int responses = 0;
};

State &state()
{
    static State s;
    return s;
}

QString settingText(const QJsonValue &value)
{
    const QString text = value.isString() ? value.toString() : value.toVariant().toString();
    if (text.startsWith(QLatin1String("x:")))
        return QString::fromUtf8(QByteArray::fromHex(text.mid(2).toLatin1()));
    return text;
}

bool isSecretKey(const QString &key)
{
    return key.contains(QLatin1String("Pwd"), Qt::CaseInsensitive) ||
           key.contains(QLatin1String("Password"), Qt::CaseInsensitive);
}

std::map<QString, QString> textMap(const QJsonValue &value)
{
    std::map<QString, QString> out;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        out[it.key()] = settingText(it.value());
    return out;
}

void checkServerUrl(const QString &url)
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const QString address = config->get<QString>("CvOvqServerAddress", QString());
    FUZZ_CHECK(!address.isEmpty() || url.isEmpty(), QStringLiteral("address %1 gave %2").arg(address, url));
    if (url.isEmpty())
        return;
    const QString portText = config->get<QString>("CvOvqServerPort", QString());
    bool converted = false;
    const unsigned int port = portText.isEmpty() ? 80 : portText.toUInt(&converted, 10);
    FUZZ_CHECK(portText.isEmpty() || (converted && port >= 1 && port <= 65535), url);
    FUZZ_CHECK(url.endsWith(QLatin1Char(':') + QString::number(port)), url);
    FUZZ_CHECK(url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://")), url);
    // The port closes the authority: nothing after the scheme may start a path, query,
    // fragment or user info.
    const QString rest = url.mid(url.indexOf(QLatin1String("://")) + 3);
    for (const QChar mark : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#'), QLatin1Char('@')})
        FUZZ_CHECK(!rest.contains(mark), url);
}

void checkValidators(const QString &url)
{
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const bool enabled = config->get<int>("PlatformMode", 0) == 2 && config->get<bool>("CvOvqEnable", false);
    const bool http = proxies->validator(PROXY_DEVICE_CRVN, PROXY_HTTP)(url);
    const bool https = proxies->validator(PROXY_DEVICE_CRVN, PROXY_HTTPS)(url);
    FUZZ_CHECK(!http || (enabled && url.startsWith(QLatin1String("http://"))), url);
    FUZZ_CHECK(!https || (enabled && url.startsWith(QLatin1String("https://"))), url);
    FUZZ_CHECK(http == (enabled && url.startsWith(QLatin1String("http://"))), url);
    FUZZ_CHECK(https == (enabled && url.startsWith(QLatin1String("https://"))), url);
}

void checkNoSecret(const QStringList &lines, const QString &inputText)
{
    const QStringList secrets = {kBasicSecret,
                                 kSipSecret,
                                 kMessageSecret,
                                 QStringLiteral("Authorization"),
                                 QStringLiteral("Basic "),
                                 QStringLiteral("HexmoorSIP")};
    for (const QString &line : lines) {
        for (const QString &secret : secrets) {
            if (inputText.contains(secret, Qt::CaseInsensitive))
                continue;
            FUZZ_CHECK(!line.contains(secret, Qt::CaseInsensitive), QStringLiteral("log line: %1").arg(line));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    corvanefuzz::init();
    DevicePaths::setRoot(QStringLiteral(CORVANE_SOURCE_DIR "/device"));
    CorvaneClient::registUrlFunc();
    CorvaneClient::registValidator(PROXY_HTTP);
    CorvaneClient::registValidator(PROXY_HTTPS);
    factory::getInstance<ConfigMgr>()->setValues({
        {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
        {QStringLiteral("Account1OvqPwd"), kBasicSecret},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("SIPGroup1AuthenticationName"), QStringLiteral("sip-alice")},
        {QStringLiteral("SIPGroup1AuthenticationPassword"), kSipSecret},
        {QStringLiteral("Account2OvqUser"), QStringLiteral("bob")},
        {QStringLiteral("Account2OvqAuthMethod"), QStringLiteral("0")},
        {QStringLiteral("SIPGroup2AuthenticationName"), QStringLiteral("sip-bob")},
        {QStringLiteral("SIPGroup2AuthenticationPassword"), kSipSecret},
        {QStringLiteral("Account3OvqUser"), QStringLiteral("carol")},
        {QStringLiteral("Account3OvqAuthMethod"), QStringLiteral("0")},
    });
    state().client = std::make_shared<CorvaneClient>(QStringLiteral("http://127.0.0.1:9"), PROXY_HTTP);
    QObject::connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response,
                     [](const QString &, const NetWorkResponse &) { ++state().responses; });
    // The client goes before the application object and the singletons.
    std::atexit([] { state().client.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonValue input = corvanefuzz::parseJson(data, size);
    if (!input.isArray())
        return -1;
    const QJsonArray array = input.toArray();
    const QString inputText = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    State &s = state();

    ConfigScope config;
    const QJsonObject settings = array.at(0).toObject();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (isSecretKey(it.key()))
            continue;
        config.set(it.key(), settingText(it.value()));
        if (it.value().isNull())
            factory::getInstance<ConfigMgr>()->removeValue(it.key());
    }

    corvanefuzz::recordLogLines(true);
    const QString url = factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN)();
    checkServerUrl(url);
    checkValidators(url);
    const QString base = array.at(1).isString() ? array.at(1).toString() : url;
    checkValidators(base);

    CorvaneClient &client = *s.client;
    const QString previous = client.baseUrl;
    client.connectTo(base);
    FUZZ_CHECK(client.baseUrl == (base.isEmpty() ? previous : base), base);
    const QString real = client.generateRealUrl();
    FUZZ_CHECK(real == (client.baseUrl.endsWith(QLatin1Char('/')) ? client.baseUrl
                                                                  : client.baseUrl + QLatin1Char('/')),
               real);

    const QJsonObject fields = array.at(2).toObject();
    HttpMessage msg;
    msg.seq = corvanefuzz::toUInt32(fields.value(QLatin1String("seq")), 1);
    msg.hash = fields.contains(QLatin1String("hash"))
                   ? settingText(fields.value(QLatin1String("hash")))
                   : QString::fromStdString(
                         NetWorkRequest::genHash(SERVER_TYPE_CRVN, REQ_EVENT_CALL_LOG, OPERATION_GET));
    const int op = fields.value(QLatin1String("op")).toInt();
    msg.op = (op >= 2 && op <= 5) ? 0 : op;
    msg.url = settingText(fields.value(QLatin1String("url")));
    msg.query = textMap(fields.value(QLatin1String("query")));
    msg.header = textMap(fields.value(QLatin1String("header")));
    msg.body = settingText(fields.value(QLatin1String("body")));
    msg.accountIndex = corvanefuzz::toUInt32(fields.value(QLatin1String("accountIndex")), 1);
    msg.username = settingText(fields.value(QLatin1String("username")));
    if (fields.contains(QLatin1String("password")))
        msg.password = kMessageSecret;
    msg.valid = true;

    s.responses = 0;
    client.sendReqest(msg);
    corvanefuzz::drainEvents();
    for (const auto &entry : client.inFlight())
        FUZZ_CHECK(entry.second->reply == nullptr,
                   QStringLiteral("a request was sent for method %1").arg(msg.op));
    const bool routed =
        factory::getInstance<HttpRspHandler>()->responseTable.count("rsp" + msg.hash.toStdString());
    FUZZ_CHECK(s.responses == (routed ? 1 : 0), QStringLiteral("%1 answers").arg(s.responses));

    checkNoSecret(corvanefuzz::takeLogLines(), inputText);
    corvanefuzz::recordLogLines(false);
    client.connectTo(previous);
    return 0;
}
