#pragma once

#include "networkresponse.h"

#include <QString>

// The response record as one JSON line: {"seq":1,"code":200,"body":"...","kind":2,"valid":true}.
QString responseJsonLine(const NetWorkResponse &response);

// The response record for a person: a status line, then the body, pretty-printed when
// it is XML or JSON.
QString responsePrettyText(const NetWorkResponse &response);

// The body re-indented when it is well-formed XML or JSON; otherwise unchanged.
QString prettyBody(const QString &body);
