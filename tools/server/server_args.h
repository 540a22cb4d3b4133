// Command line of tamlo-server: strict numbers with ranges, bracketed IPv6 hosts, the help text.
#pragma once

#include <string>
#include <vector>

#include "demo_server.h"

namespace tamlo::server {

enum class ArgsResult { Run, Help, Error };

// Fills `options` from the arguments after the program name; on Error `error` says why.
ArgsResult parseServerArgs(const std::vector<std::string>& args, DemoServerOptions& options, std::string& error);

// The usage, the options and every operation with its arguments and answer.
const char* serverHelp();

}  // namespace tamlo::server
