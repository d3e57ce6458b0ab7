#pragma once

#include "factory.h"
#include "logcategories.h"

#include <QDebug>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Base of every plug-in object.
class Plugin : public QObject
{
    Q_OBJECT

public:
    Plugin() : QObject(nullptr) {}

    virtual void start() {}
    virtual void stop() {}

signals:
    void pluginStart(const QString &name);
    void pluginStop(const QString &name);
};

// A plug-in library loaded by the plug-in manager.
struct PluginLibs
{
    std::string path;
    void *handle = nullptr;
};

class PluginManager : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<std::shared_ptr<Plugin>()>;

    PluginManager() : QObject(nullptr) {}
    ~PluginManager() override;

    // Loads a plug-in library; its static initialisation registers its factories.
    // Returns false with *error set when the library cannot be opened.
    bool loadLibrary(const QString &path, QString *error = nullptr);

    bool hasFactory(const std::string &name) const { return m_factories.count(name) != 0; }
    // Creates the plug-in object of `name` once; later calls return the same object.
    // Null when no factory is registered under the name.
    std::shared_ptr<Plugin> create(const std::string &name);
    std::shared_ptr<Plugin> plugin(const std::string &name) const;

    bool startPlugin(const std::string &name);
    bool stopPlugin(const std::string &name);
    // Drops the plug-in object (after stop()).
    void destroyPlugin(const std::string &name);

    // Registration used by AutoRegPlugin: the first registration of a name wins.
    bool registFactory(const std::string &name, Factory factory)
    {
        return m_factories.emplace(name, std::move(factory)).second;
    }

private:
    std::map<std::string, std::shared_ptr<Plugin>> m_plugins;
    std::map<std::string, std::shared_ptr<PluginLibs>> m_libs;
    std::map<std::string, Factory> m_factories;
};

// Registers a plug-in factory by name while a library is being loaded.
class AutoRegPlugin
{
public:
    AutoRegPlugin(const std::string &name, std::function<std::shared_ptr<Plugin>()> factory)
    {
        qCDebug(corvanePluginLog) << "AutoRegPlugin:" << QString::fromStdString(name);
        factory::getInstance<PluginManager>()->registFactory(name, std::move(factory));
    }
};
