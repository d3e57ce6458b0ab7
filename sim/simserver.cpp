/*
 * Runs the simulator's HTTP or HTTPS server over in-memory SampleData. The constructor builds the
 * server, sets its socket, keep-alive, error and logging behaviour, and registers a route for
 * every request form in the operation table. bind() then opens the socket, url() describes it, and
 * run() blocks serving until stop(). Each request passes through serve(), which waits the
 * configured delay, authenticates the Authorization header against the UserStore, and requires the
 * path's first capture to be that user before it calls the route body. All routes share m_data,
 * and the logger serialises its output through m_logMutex.
 */
#include "simserver.h"

#include "xmlreply.h"

#include "operations.h"

#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/socket.h>

namespace {

// This is the content type of every body the simulator sets, errors included.
const char *const kXmlType = "application/xml; charset=UTF-8";

// A query value; empty when the parameter is absent.
QString param(const httplib::Request &request, const char *name)
{
    return QString::fromStdString(request.get_param_value(name));
}

// The route pattern of a request-configuration path: its text matched literally, each
// placeholder ("{userid}", "{id}") as one path segment, captured in order.
std::string routePattern(const QString &path)
{
    // A placeholder is a brace pair holding at least one character and no braces.
    static const QRegularExpression placeholder(QStringLiteral("\\{[^{}]+\\}"));
    static const QString special = QStringLiteral(".+*?^$()[]{}|\\");
    // Every regular-expression metacharacter of the literal text is escaped, so a "." in a
    // configured path matches only a dot.
    const auto literal = [](const QString &text) {
        QString escaped;
        for (const QChar c : text) {
            if (special.contains(c))
                escaped += QLatin1Char('\\');
            escaped += c;
        }
        return escaped;
    };
    QString pattern;
    int from = 0;
    auto matches = placeholder.globalMatch(path);
    while (matches.hasNext()) {
        const QRegularExpressionMatch found = matches.next();
        // Each literal stretch before a placeholder is appended, followed by a group that stops at
        // the next slash. "/users/{userid}/calls/{id}" becomes "/users/([^/]+)/calls/([^/]+)",
        // with the trailing empty stretch adding nothing.
        pattern += literal(path.mid(from, found.capturedStart() - from)) + QStringLiteral("([^/]+)");
        from = found.capturedEnd();
    }
    pattern += literal(path.mid(from));
    return pattern.toStdString();
}

QString match(const httplib::Request &request, std::size_t index)
{
    // Index 0 of matches is the whole path, so captures start at 1. A capture the route lacks
    // yields an empty string instead of an out-of-range access.
    return index < request.matches.size() ? QString::fromStdString(request.matches[index].str()) : QString();
}

} // namespace

SimServer::SimServer(const SimOptions &options, UserStore users)
    : m_options(options), m_users(std::move(users))
{
    if (m_options.tls()) {
        const std::string cert = m_options.tlsCert.toStdString();
        const std::string key = m_options.tlsKey.toStdString();
        // The SSL server loads the certificate and key here but does not fail; bind() reports the
        // problem through is_valid().
        m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    m_server->set_tcp_nodelay(true);
    // SO_REUSEADDR only (a restart does not wait for old connections), never SO_REUSEPORT:
    // a second simulator on the same port would share its requests but not its data.
    m_server->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // After 100 requests on one kept-alive connection, the server closes it.
    m_server->set_keep_alive_max_count(100);
    m_server->set_error_handler([](const httplib::Request &, httplib::Response &response) {
        // Only a response still without a body gets the XML error document, so the bodies that
        // serve() sets for 401, 403 and route answers are kept.
        if (response.body.empty())
            response.set_content(errorDocument(QStringLiteral("no such resource")), kXmlType);
    });
    // With --quiet no logger is installed at all, so nothing is written per request.
    if (!m_options.quiet) {
        m_server->set_logger([this](const httplib::Request &request, const httplib::Response &response) {
            logRequest(request, response);
        });
    }
    addRoutes();
}

bool SimServer::bind(QString *error)
{
    // An SSL server whose certificate and key could not be loaded reports itself invalid; the
    // message names both files.
    if (!m_server->is_valid()) {
        *error = QStringLiteral("--tls-cert \"%1\": cannot be used with the key \"%2\"")
                     .arg(m_options.tlsCert, m_options.tlsKey);
        return false;
    }
    const std::string host = m_options.bind.toStdString();
    // errno is cleared so that a value left over from earlier calls is not reported as the cause
    // of this bind's failure.
    errno = 0;
    // m_port starts at -1 and changes only on success, so it stays at or below zero when either
    // call fails.
    if (m_options.port == 0) {
        m_port = m_server->bind_to_any_port(host);
    } else if (m_server->bind_to_port(host, m_options.port)) {
        m_port = m_options.port;
    }
    if (m_port <= 0) {
        const int cause = errno;
        *error = QStringLiteral("--port %2: cannot listen on %1 port %2: %3")
                     .arg(m_options.bind, QString::number(m_options.port),
                          cause == EADDRINUSE ? QStringLiteral("address in use")
                          : cause != 0        ? QString::fromLocal8Bit(std::strerror(cause))
                                              : QStringLiteral("bind failed"));
        return false;
    }
    return true;
}

QString SimServer::url() const
{
    const QString host = m_options.bind.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(m_options.bind)
                             : m_options.bind;
    return QStringLiteral("%1://%2:%3")
        .arg(m_options.tls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_port);
}

bool SimServer::run()
{
    // This blocks until stop(). It needs the socket that bind() opened, so bind() must be called
    // first.
    return m_server->listen_after_bind();
}

void SimServer::stop()
{
    // The flag is set before the server is stopped, so that requests still napping in serve() end
    // their delay. It is atomic because serve() reads it on the server's worker threads.
    m_stopping = true;
    m_server->stop();
}

void SimServer::add(const RequestForm &form, Route route)
{
    const std::string full = routePattern(form.path);
    auto handler = [this, route = std::move(route)](const httplib::Request &request,
                                                    httplib::Response &response) {
        serve(request, response, route);
    };
    // Any method other than GET, PUT or POST is registered as DELETE.
    const std::string verb = form.method.toStdString();
    if (verb == "GET")
        m_server->Get(full, handler);
    else if (verb == "PUT")
        m_server->Put(full, handler);
    else if (verb == "POST")
        m_server->Post(full, handler);
    else
        m_server->Delete(full, handler);
}

void SimServer::serve(const httplib::Request &request, httplib::Response &response, const Route &route)
{
    // Slow answers, in short naps, so that stopping the server need not wait for them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.delayMs);
    // The wait runs in 10 ms naps until the deadline. A delay of 0 skips the loop, and stop() cuts
    // a wait short within about one nap.
    while (!m_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // A missing header arrives as an empty string and, like a wrong one, yields an empty name.
    const QString user = m_users.authenticate(request.get_header_value("Authorization"));
    if (user.isEmpty()) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"corvane-sim\"");
        response.set_content(errorDocument(QStringLiteral("authentication failed")), kXmlType);
        return;
    }
    // The path names the user whose data is reached; it must be the one who signed in.
    if (match(request, 1) != user) {
        response.status = 403;
        response.set_content(errorDocument(QStringLiteral("the path names another user")), kXmlType);
        return;
    }
    const SimResult result = route(user, request);
    response.status = result.status;
    response.set_content(result.body, kXmlType);
}

void SimServer::logRequest(const httplib::Request &request, const httplib::Response &response)
{
    // The path only: the query may carry names, the headers credentials.
    const std::string line = "corvane-sim: " + request.remote_addr + " " + request.method + " " +
                             request.path + " -> " + std::to_string(response.status) + "\n";
    // The server handles requests on several threads, so the lock keeps each line whole on
    // standard error.
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void SimServer::addRoutes()
{
    using R = const httplib::Request &;
    using U = const QString &;
    // Every body captures this reference to the member m_data, which lives as long as the server
    // that calls them.
    SampleData &data = m_data;
    // Route bodies are keyed by the request name that appears in the table of operations.
    std::map<QString, Route> routes;
    const auto route = [&routes](const char *requestName, Route body) {
        routes.emplace(QString::fromLatin1(requestName), std::move(body));
    };

    route("getCallLogs", [&data](U user, R r) { return data.callLogs(user, param(r, "type")); });
    route("deleteCallLogs",
          [&data](U user, R r) { return data.deleteCallLogs(user, param(r, "type"), param(r, "id")); });

    route("getPersonalContacts", [&data](U user, R r) { return data.personal(user, param(r, "name")); });
    route("addPersonalContact", [&data](U user, R r) { return data.addPersonal(user, r.body); });
    route("delPersonalContacts",
          [&data](U user, R r) { return data.deletePersonal(user, param(r, "name"), param(r, "number")); });

    route("getBussinessContacts",
          [&data](U, R r) { return data.directory(SampleData::Directory::Enterprise, param(r, "name")); });
    route("getCommonContacts",
          [&data](U, R r) { return data.directory(SampleData::Directory::GroupCommon, param(r, "name")); });
    route("getCustomContact",
          [&data](U, R r) { return data.directory(SampleData::Directory::Custom, param(r, "name")); });

    route("getMesssageSum", [&data](U user, R) { return data.messageSummary(user); });
    route("getMesssageList", [&data](U user, R) { return data.messages(user); });
    // Capture 2 is the second placeholder of the path, after the user.
    route("markAsRead", [&data](U user, R r) { return data.markMessage(user, match(r, 2), true); });
    route("markAsUnread", [&data](U user, R r) { return data.markMessage(user, match(r, 2), false); });
    route("markAllAsRead", [&data](U user, R) { return data.markAllMessages(user, true); });
    route("markAllAsUnread", [&data](U user, R) { return data.markAllMessages(user, false); });
    route("messageDelete", [&data](U user, R r) { return data.deleteMessage(user, match(r, 2)); });

    route("getCalls", [&data](U user, R) { return data.calls(user); });
    route("getParkCalls", [&data](U user, R r) { return data.parkCall(user, match(r, 2)); });
    route("getRetrieveCalls", [&data](U user, R r) { return data.retrieveCall(user, match(r, 2)); });

    // Every entry of the plug-in's table of operations is served, with its shipped method
    // and path; one the sample data does not know answers 501 and names itself.
    for (const OperationInfo &operation : operationTable()) {
        for (const RequestForm &form : operation.forms) {
            const auto found = routes.find(form.requestName);
            if (found != routes.end()) {
                add(form, found->second);
                // After the erase, the body serves only the first form with that name; a later
                // form with the same name gets the 501 answer. The map also ends up holding only
                // the names the table never used.
                routes.erase(found);
                continue;
            }
            const QString name = form.requestName;
            // The name is captured by value because the loop variable goes away before the route
            // runs.
            add(form, [name](U, R) {
                return SimResult{
                    501,
                    errorDocument(QStringLiteral("the simulator has no sample data for \"%1\"").arg(name))};
            });
        }
    }
    // These leftover names are only reported; startup goes on without them.
    for (const auto &left : routes)
        std::fprintf(stderr, "corvane-sim: no request \"%s\" in the table of operations\n",
                     qPrintable(left.first));
}
