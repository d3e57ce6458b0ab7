#pragma once

#include "networkresponse.h"

#include <QString>

class QTextStream;

// Writes the response record as one JSON line, {"seq":1,"code":200,"body":"...","kind":2,"valid":true}
// and a line feed, escaping the body piece by piece rather than copying it whole.
void writeResponseJsonLine(QTextStream &out, const NetWorkResponse &response);

// The response record for a person: a status line, then the body, pretty-printed when
// it is XML or JSON.
QString responsePrettyText(const NetWorkResponse &response);

// The body re-indented when it is well-formed XML or JSON; otherwise unchanged.
QString prettyBody(const QString &body);
