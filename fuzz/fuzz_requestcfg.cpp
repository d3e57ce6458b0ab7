// The request-configuration file: the input is the file. It is loaded into a fresh
// HttpHelperCommon and reloaded into one that held the shipped file; then every request
// name is built through DoHttpReqCommon, and every operation is dispatched through
// DoCorvaneReq after its reload notice.
//
// Checked: a failed load keeps the previous content; members filled into a template
// never add "/", "?", "#", CR or LF, nor make a "." or ".." segment; every dispatched
// operation gets exactly one answer.

#include "fuzzsupport.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "httpreqcommon.h"

#include "request/crvnoperations.h"
#include "request/docorvanereq.h"
#include "response/docorvanersp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// Every request name the plug-in uses, from its table of operations.
const QStringList kNames = [] {
    QStringList names;
    for (const CrvnOperation &operation : kCrvnOperations) {
        names.append(QString::fromLatin1(operation.requestName));
        if (operation.idChooses())
            names.append(QString::fromLatin1(operation.requestNameAll));
    }
    return names;
}();

// The template text with every "{name}" (a name of one or more characters, no braces)
// taken out. A scan rather than a regular expression: a regular expression refuses to
// match text that is not valid UTF-16 (a lone surrogate), which a template may hold.
QString withoutPlaceholders(const QString &text)
{
    QString out;
    int i = 0;
    while (i < text.size()) {
        if (text.at(i) == QLatin1Char('{')) {
            int j = i + 1;
            while (j < text.size() && text.at(j) != QLatin1Char('{') && text.at(j) != QLatin1Char('}'))
                ++j;
            if (j < text.size() && text.at(j) == QLatin1Char('}') && j > i + 1) {
                i = j + 1;
                continue;
            }
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

struct State
{
    std::unique_ptr<QTemporaryDir> root;
    QString file;
    QByteArray shipped;
    std::shared_ptr<HttpHelperCommon> reloaded;
    int answers = 0;
};

State &state()
{
    static State s;
    return s;
}

// Members with every character a template must not let through.
QJsonObject hostileRequest()
{
    return QJsonObject{
        {QStringLiteral("accountIndex"), QStringLiteral("1")},
        {QStringLiteral("userid"), QStringLiteral("u/../x?y#z")},
        {QStringLiteral("version"), QStringLiteral(".")},
        {QStringLiteral("id"), QStringLiteral("..")},
        {QStringLiteral("name"), QStringLiteral("a\r\nX-Injected: 1")},
        {QStringLiteral("number"), 12.5},
        {QStringLiteral("type"), true},
        {QStringLiteral("{id}"), QStringLiteral("{userid}")},
    };
}

void writeFile(const QByteArray &content)
{
    QFile out(state().file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        corvanefuzz::fail(__FILE__, __LINE__, "open", state().file);
    out.write(content);
}

void checkBuilt(const HttpHelperCommon &helper, const std::shared_ptr<HttpHelperCommon> &shared)
{
    const QJsonObject request = hostileRequest();
    for (const QString &name : kNames) {
        const HttpHelperCommon::Entry entry = helper.entry(name);
        const DoHttpReqCommon common(name, QStringLiteral("key"), shared);
        FUZZ_CHECK(common.getOp() == entry.op, name);
        const QString url = common.getUrl(request);
        // Filling may drop marks written inside a placeholder, never add one.
        FUZZ_CHECK(url.count(QLatin1Char('/')) == entry.url.count(QLatin1Char('/')),
                   QStringLiteral("%1: template %2 gave %3").arg(name, entry.url, url));
        for (QChar mark : {QLatin1Char('?'), QLatin1Char('#'), QLatin1Char('\r'), QLatin1Char('\n')})
            FUZZ_CHECK(url.count(mark) <= entry.url.count(mark),
                       QStringLiteral("%1: template %2 gave %3").arg(name, entry.url, url));
        const QStringList before = entry.url.split(QLatin1Char('/'));
        const QStringList after = url.split(QLatin1Char('/'));
        for (int i = 0; i < after.size() && i < before.size(); ++i) {
            // A dot segment may only come from the template's own text.
            const bool dot = after[i] == QLatin1String(".") || after[i] == QLatin1String("..");
            FUZZ_CHECK(!dot || withoutPlaceholders(before[i]) == after[i],
                       QStringLiteral("%1: template %2 gave %3").arg(name, entry.url, url));
        }
        const std::map<QString, QString> query = common.getQuery(request);
        FUZZ_CHECK(query.size() <= entry.query.size(), name);
        const std::map<QString, QString> header = common.getHeader(request);
        FUZZ_CHECK(header.size() == entry.header.size(), name);
        for (const auto &item : header) {
            const QString tmpl = entry.header.at(item.first);
            FUZZ_CHECK(item.second.count(QLatin1Char('\r')) <= tmpl.count(QLatin1Char('\r')) &&
                           item.second.count(QLatin1Char('\n')) <= tmpl.count(QLatin1Char('\n')),
                       QStringLiteral("%1: header %2 template %3").arg(name, item.first, tmpl));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    corvanefuzz::init();
    State &s = state();
    s.root = std::make_unique<QTemporaryDir>();
    DevicePaths::setRoot(s.root->path());
    s.file = DevicePaths::resolve(DoCorvaneReq::requestCfgPath);
    QDir().mkpath(QFileInfo(s.file).path());
    QFile shipped(QStringLiteral(CORVANE_SOURCE_DIR "/device") + DoCorvaneReq::requestCfgPath);
    if (!shipped.open(QIODevice::ReadOnly))
        corvanefuzz::fail(__FILE__, __LINE__, "open", shipped.fileName());
    s.shipped = shipped.readAll();
    writeFile(s.shipped);
    s.reloaded = std::make_shared<HttpHelperCommon>(DoCorvaneReq::requestCfgPath);

    factory::getInstance<ConfigMgr>()->setValues(
        {{QStringLiteral("Account1OvqUser"), QStringLiteral("alice")}});
    factory::getInstance<DoCorvaneReq>();
    factory::getInstance<DoCorvaneRsp>();
    QObject::connect(factory::getInstance<HttpReqHandler>(), &HttpReqHandler::sendHttpMsg,
                     [](const HttpMessage &) { ++state().answers; });
    QObject::connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response,
                     [](const QString &, const NetWorkResponse &) { ++state().answers; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    State &s = state();
    const QByteArray content(reinterpret_cast<const char *>(data), int(size));

    // Reload over the shipped content.
    writeFile(s.shipped);
    FUZZ_CHECK(s.reloaded->load(QString()), QStringLiteral("shipped file"));
    const int shippedSize = s.reloaded->size();
    writeFile(content);
    if (!s.reloaded->load(QString()))
        FUZZ_CHECK(s.reloaded->size() == shippedSize, QStringLiteral("failed reload changed the content"));
    checkBuilt(*s.reloaded, s.reloaded);

    // Loaded at construction.
    const auto fresh = std::make_shared<HttpHelperCommon>(DoCorvaneReq::requestCfgPath);
    checkBuilt(*fresh, fresh);

    // Through the translator, after the reload notice.
    factory::getInstance<ConfigMgr>()->requestFileLoad({DoCorvaneReq::requestCfgName});
    HttpReqHandler *requests = factory::getInstance<HttpReqHandler>();
    const QJsonObject request = hostileRequest();
    unsigned int seq = 0;
    for (const auto &entry : DoCorvaneReq::_crvn_httpreq_invoke_map) {
        if (entry.first == "CrvnCancel")
            continue;
        s.answers = 0;
        requests->dispatch(entry.first, request, {QVariant(++seq)});
        corvanefuzz::drainEvents();
        FUZZ_CHECK(s.answers == 1, QString::fromStdString(entry.first));
    }
    return 0;
}
