#pragma once

#include <QList>
#include <QVariant>

#include <string>

enum MsgType : int
{
    MSG_TYPE_NONE = 0,
    MSG_TYPE_REPLY = 1,
};

// A message between applications: routed by the host to the party named by `target`.
struct MsgObj
{
    MsgObj(MsgType msgType, std::string msgTarget, QList<QVariant> msgArgs, int msgTag)
        : type(msgType), target(std::move(msgTarget)), args(std::move(msgArgs)), tag(msgTag)
    {}

    MsgType type;
    std::string target;
    QList<QVariant> args;
    int tag;
};
