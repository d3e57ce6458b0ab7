#pragma once

#include "cliarguments.h"

#include <QString>

// `corvane --version`: the project's version, the plug-in's and Qt's.
QString versionText(const CliArguments &arguments);
