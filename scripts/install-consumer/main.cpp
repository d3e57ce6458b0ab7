// A program built against an installed CorVane: it loads the installed plug-in through
// the host framework library and checks that the plug-in registered itself.

#include "configmgr.h"
#include "factory.h"
#include "pluginmanager.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane-consumer PLUGIN\n");
        return 2;
    }
    factory::getInstance<ConfigMgr>()->setValue(QStringLiteral("PlatformMode"), QStringLiteral("2"));
    PluginManager *plugins = factory::getInstance<PluginManager>();
    QString error;
    if (!plugins->loadLibrary(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "corvane-consumer: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    if (!plugins->hasFactory("CorVane")) {
        std::fprintf(stderr, "corvane-consumer: the plug-in registered no factory \"CorVane\"\n");
        return 1;
    }
    std::printf("corvane-consumer: plug-in \"CorVane\" registered\n");
    return 0;
}
