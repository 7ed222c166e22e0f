#pragma once
// One spool record as a JSON line.
#include "ClientState.h"

#include <string>

namespace ravorar2
{

// The record's line ending in "\n": time (UTC now), level letter, text (ANSI, stored as
// UTF-8), and the user id, version tag and attributes of `config`.
std::string FormatRecordLine(_TESK_LOG_LEVEL level, const std::string& ansiText, const ClientConfig& config);

} // namespace ravorar2
