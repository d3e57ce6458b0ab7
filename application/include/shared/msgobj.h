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
    MsgObj(MsgType type, std::string target, QList<QVariant> args, int tag)
        : type(type), target(std::move(target)), args(std::move(args)), tag(tag)
    {}

    MsgType type;
    std::string target;
    QList<QVariant> args;
    int tag;
};
