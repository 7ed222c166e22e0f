#pragma once
// Where the logging client sends its records. Both values come from "config.ini" beside the
// executable, section "LogCollector": "Host" (the collector's host name) and "ProjectKey"
// (32 lower-case hexadecimal characters that identify the project at the collector). Neither
// has a built-in value: a missing file or key gives empty text.
#include <string>

struct LoggingClientSettings
{
    std::string collectorHost; // thread's ANSI code page
    std::string projectKey;
};

LoggingClientSettings ReadLoggingClientSettings();
