// Loading the plug-in fills the translators' dispatch tables before the plug-in registers
// its factory: a host may create and start the plug-in as soon as the factory is there.
// The order comes from the order of the objects in the library (corvane_add_plugin_library
// in the top-level CMakeLists.txt); this test fails when it breaks.

#include "factory.h"
#include "pluginmanager.h"
#include "request/docorvanereq.h"
#include "response/docorvanersp.h"

#include <QtTest>

#include <dlfcn.h>

namespace {

struct Seen
{
    bool registered = false;
    int requestEntries = -1;
    int replyEntries = -1;
};

Seen g_seen;
QtMessageHandler g_previous = nullptr;

// How many entries a table of the library being loaded holds; -1 when it cannot be seen.
// The tables are found by their symbols (std::map of std::string keys: the names carry
// the C++11 ABI tag).
template <typename Table> int entriesOf(void *library, const char *symbol)
{
    const auto *table = static_cast<const Table *>(::dlsym(library, symbol));
    return table ? int(table->size()) : -1;
}

// The factory registration announces itself on the Qt debug stream while the library
// is still being initialised: look into the library's tables at that moment.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!g_seen.registered && text.startsWith(QLatin1String("AutoRegPlugin:")) &&
        text.contains(QLatin1String("CorVane"))) {
        g_seen.registered = true;
        void *library = ::dlopen(CORVANE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (library) {
            g_seen.requestEntries = entriesOf<std::map<std::string, DoCorvaneReq::Handler>>(
                library, "_ZN12DoCorvaneReq24_crvn_httpreq_invoke_mapB5cxx11E");
            g_seen.replyEntries = entriesOf<std::map<std::string, DoCorvaneRsp::Handler>>(
                library, "_ZN12DoCorvaneRsp24_crvn_httprsp_invoke_mapB5cxx11E");
            ::dlclose(library);
        }
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, text);
}

} // namespace

class PluginLoadOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void tablesFilledBeforeFactoryRegisters();
};

void PluginLoadOrderTest::tablesFilledBeforeFactoryRegisters()
{
    PluginManager *plugins = factory::getInstance<PluginManager>();
    QVERIFY2(!plugins->hasFactory("CorVane"), "the plug-in must not be loaded before this test loads it");
    g_previous = qInstallMessageHandler(onMessage);
    QString error;
    const bool loaded = plugins->loadLibrary(QStringLiteral(CORVANE_PLUGIN_PATH), &error);
    qInstallMessageHandler(g_previous);
    QVERIFY2(loaded, qPrintable(error));
    QVERIFY(plugins->hasFactory("CorVane"));

    QVERIFY(g_seen.registered);
    // 16 operations and the cancel; 16 reply keys.
    QCOMPARE(g_seen.requestEntries, 17);
    QCOMPARE(g_seen.replyEntries, 16);
}

QTEST_GUILESS_MAIN(PluginLoadOrderTest)
#include "tst_pluginloadorder.moc"
