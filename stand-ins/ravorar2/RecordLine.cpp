/*
 * Builds one JSON record per line with its keys in insertion order: time, level, text, userId,
 * version and attributes.
 */
#include "RecordLine.h"

#include "AnsiText.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace ravorar2
{
namespace
{

std::string UtcNowIso8601()
{
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    char text[32] = {};
    // UTC time with milliseconds, zero-padded and ending in Z: 24 characters plus the terminator,
    // which fit in 32.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

const char* LevelLetter(_TESK_LOG_LEVEL level)
{
    switch (level)
    {
    case TESK_LOG_ERROR:
        return "E";
    case TESK_LOG_WARN:
        return "W";
    case TESK_LOG_INFO:
        return "I";
    // Every other level, TESK_LOG_DEBUG among them, is written as "D".
    default:
        return "D";
    }
}

} // namespace

std::string FormatRecordLine(_TESK_LOG_LEVEL level, const std::string& ansiText, const ClientConfig& config)
{
    nlohmann::ordered_json record;
    record["time"] = UtcNowIso8601();
    record["level"] = LevelLetter(level);
    record["text"] = AnsiToUtf8(ansiText);
    record["userId"] = config.userId;
    record["version"] = config.versionTag;
    // Starting from an empty object makes a config without attributes write {} rather than null.
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    for (const auto& [key, value] : config.attributes)
        attributes[key] = value;
    record["attributes"] = std::move(attributes);
    // The texts were converted by Windows and are valid UTF-8; replacing keeps dump from throwing.
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace ravorar2
