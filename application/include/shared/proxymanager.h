#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

enum ProxyType : int
{
    PROXY_NONE = 0,
    PROXY_HTTP = 2,
    PROXY_HTTPS = 3,
};

// The service a proxy belongs to.
enum ProxyDevice : int
{
    PROXY_DEVICE_NONE = 0,
    PROXY_DEVICE_CRVN = 2,
};

// Base of the objects through which a plug-in reaches a server.
class Proxy : public QObject
{
    Q_OBJECT

public:
    explicit Proxy(QString url) : QObject(nullptr), baseUrl(std::move(url)) {}

    QString baseUrl;
};

class ProxyManager : public QObject
{
    Q_OBJECT

public:
    using Creator = std::function<std::shared_ptr<Proxy>(QString name, ProxyType type)>;
    using UrlFunc = std::function<QString()>;
    using Validator = std::function<bool(QString url)>;

    ProxyManager();
    ~ProxyManager() override;

    void registCreator(ProxyDevice device, Creator creator);
    void registUrlFunc(ProxyDevice device, UrlFunc urlFunc);
    void registValidator(ProxyDevice device, ProxyType type, Validator validator);

    // How many registration calls arrived in the life of the process.
    int registrationCount() const { return m_registrations; }

    std::shared_ptr<Proxy> proxy(ProxyDevice device) const;
    // The registered functions of a device (empty when none is registered).
    UrlFunc urlFunc(ProxyDevice device) const;
    Validator validator(ProxyDevice device, ProxyType type) const;
    // Destroys every proxy (before the application object goes away).
    void clear();

public slots:
    // Creates one proxy per registered device whose server URL a validator accepts.
    void onPluginStart(const QString &name);
    // Drops the proxies; their destructors run when the last reference goes.
    void onPluginStop(const QString &name);

signals:
    void proxyCreated(ProxyDevice device, const QString &url, ProxyType type);
    // No proxy was made: the URL is empty or no validator accepts it.
    void proxyRefused(ProxyDevice device, const QString &url);

private:
    struct Device
    {
        Creator creator;
        UrlFunc urlFunc;
        std::map<ProxyType, Validator> validators;
        std::shared_ptr<Proxy> proxy;
    };

    std::map<ProxyDevice, Device> m_devices;
    int m_registrations = 0;
};

// Runs a plug-in's proxy registration functions, once, when it is built.
class AutoRegProxy
{
public:
    AutoRegProxy(const std::initializer_list<std::function<void()>> &registrations)
    {
        for (const auto &registration : registrations)
            registration();
    }
};
