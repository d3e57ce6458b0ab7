#include "corvaneclient.h"

#include "corvaneclient_p.h"

#include "factory.h"
#include "httphandler.h"
#include "timermanager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

// The client as the scheduler of its requests: the in-flight table, the one end of every
// request, the timers, cancels, and the connections requests run on.

using namespace corvaneclient;

CorvaneClient::~CorvaneClient()
{
    disconnect(factory::getInstance<HttpReqHandler>(), nullptr, this, nullptr);
    disconnect(factory::getInstance<TimerManager>(), nullptr, this, nullptr);
    if (manager)
        disconnect(manager, nullptr, this, nullptr);
    for (auto &entry : requests) {
        if (QNetworkAccessManager *own = entry.second->ownConnections())
            disconnect(own, nullptr, this, nullptr);
    }

    // finished no longer reaches onReply: these requests end without an answer.
    while (!requests.empty())
        end(requests.begin(), Ending::Silent);

    delete manager;
    manager = nullptr;
}

void CorvaneClient::end(RequestTable::iterator entry, Ending ending, int status, const QString &body)
{
    // Out of the table before the reply is let go of: abort() runs onReply inside the call.
    std::unique_ptr<Request> request = std::move(entry->second);
    const unsigned int seq = entry->first;
    requests.erase(entry);
    // The timer runs for the first deadline of the sequence number's requests: a request
    // whose time no longer ran (its download complete) leaves it as it is. An abandoned
    // request sets it again whatever its deadline, as its expiry may have stopped it.
    const bool timed = request->reply && request->deadline >= 0;
    if (ending == Ending::Abandon || (ending == Ending::Answer && timed))
        armTimer(seq);
    request->release(ending == Ending::Silent);
    if (ending == Ending::Silent)
        return;
    if (ending == Ending::Abandon) {
        status = 4;
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: request canceled for seq:%1,hash:%2")
                                  .arg(QString::number(seq), request->replyKey()));
    }
    request->answer(status, ending == Ending::Abandon ? QString() : body);
}

void CorvaneClient::onReqCanceled(const QString &target, unsigned int seq)
{
    if (target != QLatin1String("crvn_client"))
        return;
    abandon(seq);
}

CorvaneClient::RequestTable::iterator CorvaneClient::entryOf(const QNetworkReply *reply, unsigned int seq)
{
    const auto range = requests.equal_range(seq);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->reply == reply)
            return it;
    }
    return requests.end();
}

CorvaneClient::RequestTable::iterator CorvaneClient::entryOf(const Request *request)
{
    const auto range = requests.equal_range(request->message.seq);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.get() == request)
            return it;
    }
    return requests.end();
}

void CorvaneClient::armTimer(unsigned int seq)
{
    qint64 first = -1;
    const auto range = requests.equal_range(seq);
    for (auto it = range.first; it != range.second; ++it) {
        const qint64 deadline = it->second->deadline;
        if (it->second->reply && deadline >= 0 && (first < 0 || deadline < first))
            first = deadline;
    }
    // The timer's name is made here directly, without the slots' text round trip.
    TimerManager *timers = factory::getInstance<TimerManager>();
    if (first < 0)
        timers->stopTimer(timerKey(seq), TimerId(RequestTimeoutTimer));
    else
        timers->startTimer(timerKey(seq), TimerId(RequestTimeoutTimer),
                           std::max<qint64>(first - steadyMs(), 0), 0);
}

bool CorvaneClient::abandon(unsigned int seq, bool onlyDue)
{
    const auto range = requests.equal_range(seq);
    const qint64 now = steadyMs();
    // Requests whose download is complete come last: their time no longer runs.
    const auto dueAt = [](const Request &request) {
        return request.deadline < 0 ? std::numeric_limits<qint64>::max() : request.deadline;
    };
    std::vector<const Request *> ended;
    const Request *first = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        const Request &request = *it->second;
        if (!request.reply)
            continue;
        if (!onlyDue || dueAt(request) <= now)
            ended.push_back(&request);
        else if (!first || dueAt(request) < dueAt(*first))
            first = &request;
    }
    // An expiry that came before any deadline (sent by hand, or early) ends the request due first.
    if (ended.empty() && first)
        ended.push_back(first);
    for (const Request *request : ended) {
        const auto entry = entryOf(request);
        if (entry != requests.end())
            end(entry, Ending::Abandon);
    }
    return !ended.empty();
}

void CorvaneClient::dropConnections(bool ownToo)
{
    // Clearing the cache strands the requests running on the cached connections until their
    // time-out: end them now, as a time-out would. Connections of their own go with them.
    std::vector<const Request *> running;
    for (const auto &entry : requests) {
        if (entry.second->reply && (ownToo || !entry.second->ownConnections()))
            running.push_back(entry.second.get());
    }
    for (const Request *request : running) {
        const auto entry = entryOf(request);
        if (entry != requests.end())
            end(entry, Ending::Abandon);
    }
    manager->clearAccessCache();
}

QNetworkAccessManager *CorvaneClient::makeOwnConnections()
{
    auto *connections = new QNetworkAccessManager;
    connect(connections, &QNetworkAccessManager::finished, this, &CorvaneClient::onReply,
            Qt::UniqueConnection);
    connect(connections, &QNetworkAccessManager::sslErrors, this, &CorvaneClient::onSslErrors,
            Qt::AutoConnection);
    return connections;
}
