// The standard log: one line on standard error, prefixed with the local date and time in the
// form "2026/12/15 10:04:05 ". Start-up failures and scene errors are reported through it.
#pragma once

#include <string>

namespace quelar::platform {

// Writes one line: the prefix, the message, a newline.
void LogLine(const std::string& message);

// Writes the line and ends the process with status 1. Used for fatal start-up errors.
[[noreturn]] void LogFatal(const std::string& message);

}  // namespace quelar::platform
