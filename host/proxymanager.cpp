/*
 * Holds per-device proxy state: a creator, a URL function, validators by proxy type, and the live
 * proxy. Plug-ins register these. When a plug-in starts, each device without a proxy has its
 * server URL checked by the validator for its scheme, then either gets a proxy or a proxyRefused
 * signal. Stop and destruction drop every proxy but keep the registrations.
 */
#include "proxymanager.h"

#include "tavlogger.h"

ProxyManager::ProxyManager() : QObject(nullptr) {}

ProxyManager::~ProxyManager()
{
    clear();
}

// Every registration keeps the first entry under its key: a later one changes nothing,
// so a second copy of a plug-in cannot take over the device's proxies.
void ProxyManager::registCreator(ProxyDevice device, Creator creator)
{
    // The count rises on every call, even one that changes nothing.
    ++m_registrations;
    Creator &slot = m_devices[device].creator;
    if (!slot)
        slot = std::move(creator);
}

void ProxyManager::registUrlFunc(ProxyDevice device, UrlFunc urlFunc)
{
    ++m_registrations;
    UrlFunc &slot = m_devices[device].urlFunc;
    if (!slot)
        slot = std::move(urlFunc);
}

void ProxyManager::registValidator(ProxyDevice device, ProxyType type, Validator validator)
{
    ++m_registrations;
    // emplace also keeps the first validator per type; a later one for that type is ignored.
    m_devices[device].validators.emplace(type, std::move(validator));
}

std::shared_ptr<Proxy> ProxyManager::proxy(ProxyDevice device) const
{
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? nullptr : it->second.proxy;
}

ProxyManager::UrlFunc ProxyManager::urlFunc(ProxyDevice device) const
{
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? UrlFunc() : it->second.urlFunc;
}

ProxyManager::Validator ProxyManager::validator(ProxyDevice device, ProxyType type) const
{
    const auto it = m_devices.find(device);
    if (it == m_devices.end())
        return Validator();
    const auto validator = it->second.validators.find(type);
    return validator == it->second.validators.end() ? Validator() : validator->second;
}

void ProxyManager::clear()
{
    // Move the proxies out first: a proxy's destructor may reach back into this manager.
    std::vector<std::shared_ptr<Proxy>> dropped;
    for (auto &entry : m_devices) {
        if (entry.second.proxy)
            dropped.push_back(std::move(entry.second.proxy));
        entry.second.proxy.reset();
    }
    // The proxies are destroyed here, when each device entry already holds none.
    dropped.clear();
}

void ProxyManager::onPluginStart(const QString &name)
{
    for (auto &entry : m_devices) {
        Device &device = entry.second;
        // Devices with a proxy already, or without a creator or URL function, are skipped, so a
        // repeated start creates nothing new.
        if (device.proxy || !device.creator || !device.urlFunc)
            continue;
        const QString url = device.urlFunc();
        const ProxyType type = url.startsWith(QLatin1String("https://")) ? PROXY_HTTPS : PROXY_HTTP;
        const auto validator = device.validators.find(type);
        const bool accepted = !url.isEmpty() && validator != device.validators.end() && validator->second &&
                              validator->second(url);
        if (!accepted) {
            if (logger("")->warningsOn())
                logger("")->warning(
                    QStringLiteral("ProxyManager: plug-in \"%1\": no proxy for device %2, server URL "
                                   "\"%3\" not accepted")
                        .arg(name, QString::number(static_cast<int>(entry.first)), url));
            emit proxyRefused(entry.first, url);
            continue;
        }
        device.proxy = device.creator(url, type);
        // A null proxy emits nothing, and the device is tried again at the next start.
        if (device.proxy)
            emit proxyCreated(entry.first, url, type);
    }
}

void ProxyManager::onPluginStop(const QString &name)
{
    Q_UNUSED(name)
    clear();
}
