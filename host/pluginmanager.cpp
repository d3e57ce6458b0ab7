/*
 * Keeps dlopen handles keyed by path and plug-in objects keyed by name, made by named factories.
 * create makes an object once and caches it. startPlugin creates or reuses one and calls start.
 * stopPlugin only stops an existing one, and destroyPlugin drops the manager's reference.
 */
#include "pluginmanager.h"

#include "tavlogger.h"

#include <dlfcn.h>

PluginManager::~PluginManager()
{
    // Plug-in objects go before the libraries that hold their code. Libraries stay
    // mapped: their singletons are destroyed at process exit, after this object.
    m_plugins.clear();
}

bool PluginManager::loadLibrary(const QString &path, QString *error)
{
    const std::string file = path.toStdString();
    // A second load of the same path string succeeds without opening anything; two spellings of
    // one file are opened separately.
    if (m_libs.count(file))
        return true;

    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than at first call.
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *cause = ::dlerror();
        const QString message = QStringLiteral("PluginManager: cannot load plug-in library \"%1\": %2")
                                    .arg(path, QString::fromLocal8Bit(cause ? cause : "unknown error"));
        if (error)
            *error = message;
        if (logger("")->errorsOn())
            logger("")->error(message);
        return false;
    }

    auto lib = std::make_shared<PluginLibs>();
    lib->path = file;
    lib->handle = handle;
    m_libs.emplace(file, std::move(lib));
    return true;
}

std::shared_ptr<Plugin> PluginManager::create(const std::string &name)
{
    const auto existing = m_plugins.find(name);
    if (existing != m_plugins.end())
        return existing->second;
    const auto factory = m_factories.find(name);
    // A name registered with an empty factory counts as unknown.
    if (factory == m_factories.end() || !factory->second)
        return nullptr;
    std::shared_ptr<Plugin> object = factory->second();
    // A null result is not cached, so the next call tries the factory again.
    if (object)
        m_plugins.emplace(name, object);
    return object;
}

std::shared_ptr<Plugin> PluginManager::plugin(const std::string &name) const
{
    const auto it = m_plugins.find(name);
    return it == m_plugins.end() ? nullptr : it->second;
}

bool PluginManager::startPlugin(const std::string &name)
{
    const std::shared_ptr<Plugin> object = create(name);
    if (!object)
        return false;
    object->start();
    return true;
}

bool PluginManager::stopPlugin(const std::string &name)
{
    const std::shared_ptr<Plugin> object = plugin(name);
    if (!object)
        return false;
    object->stop();
    return true;
}

void PluginManager::destroyPlugin(const std::string &name)
{
    m_plugins.erase(name);
}
