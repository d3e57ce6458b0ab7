#pragma once

#include "sampledata.h"
#include "simoptions.h"
#include "userstore.h"

#include <httplib.h>

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

struct RequestForm;

// The simulator's HTTP or HTTPS server: the routes of the call-services API over the
// sample data, behind the check of the "Authorization" header.
class SimServer
{
public:
    SimServer(const SimOptions &options, UserStore users);

    // Binds the listening socket; false with *error when it cannot.
    bool bind(QString *error);
    int port() const { return m_port; }
    QString url() const;

    // Serves until stop(); returns false when the server could not run.
    bool run();
    void stop();

private:
    // A route body: the authenticated user and the request give one answer.
    using Route = std::function<SimResult(const QString &user, const httplib::Request &request)>;

    void addRoutes();
    // Serves a request-configuration entry at its method and path.
    void add(const RequestForm &form, Route route);
    void serve(const httplib::Request &request, httplib::Response &response, const Route &route);
    void logRequest(const httplib::Request &request, const httplib::Response &response);

    SimOptions m_options;
    UserStore m_users;
    SampleData m_data;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = -1;
    std::atomic<bool> m_stopping{false};
    std::mutex m_logMutex;
};
