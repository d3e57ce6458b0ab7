#pragma once

#include <QJsonObject>
#include <QtGlobal>

class RequestSide;
class ServerControl;

// Many requests left pending at once against a server that holds every answer.
// Runs in a process of its own (one per side), so that each side's memory figures
// start from a fresh heap.
namespace scalerun {

struct Figures
{
    int pending = 0;            // requests issued at once
    int reachedPending = 0;     // entries in the side's table once issued
    int heldOnServer = 0;       // requests the server held at that point
    int completedWhileHeld = 0; // answers that arrived although the server held them
    double issueMs = 0.0;       // issuing all of them (main thread)
    qint64 rssBefore = 0;       // resident bytes before issuing (free heap given back)
    qint64 rssPending = 0;      // resident bytes with all of them pending
    qint64 heapBefore = 0;
    qint64 heapPending = 0;
    double sendCostFewUs = 0.0;  // median cost of one more request, `few` pending
    double sendCostManyUs = 0.0; // the same with `pending` pending
    int few = 0;
    double cancelMs = 0.0;  // first cancel to last answer
    int answers = 0;        // answers after the cancels
    int cancelledOnce = 0;  // requests answered exactly once, with status 4
    int tableAfter = 0;     // entries left in the side's table after the cancels
    qint64 rssAfterRaw = 0; // resident bytes after the cancels
    qint64 rssAfter = 0;    // the same with free heap given back
    qint64 heapAfter = 0;
    // A second round of `pending` issued and cancelled.
    int againAnswers = 0;
    int againTableAfter = 0;
    qint64 rssAgain = 0; // resident bytes after it, free heap given back
    qint64 heapAgain = 0;
    QString error;

    QJsonObject toJson() const;
    static Figures fromJson(const QJsonObject &object);
};

Figures run(RequestSide &side, ServerControl &server, int pending, int few, int samples);

} // namespace scalerun
