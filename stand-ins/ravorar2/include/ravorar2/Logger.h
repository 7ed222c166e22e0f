#pragma once
// The process logger of the logging client: the object that takes the records.
#include <string>

// How verbose the client is: a record passes when its level is at most the set level.
enum _TESK_LOG_LEVEL
{
    TESK_LOG_NONE = 0,
    TESK_LOG_ERROR = 1,
    TESK_LOG_WARN = 2,
    TESK_LOG_INFO = 3,
    TESK_LOG_DEBUG = 4,
    TESK_LOG_VERBOSE = 5,
};

class AppLogger;

class Logger
{
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Returns the level that was set before.
    int setLogLevel(_TESK_LOG_LEVEL level) noexcept;

    // Queue one record (text in the thread's ANSI code page) until the next flush. Returns 0,
    // or -1 when the record is refused: filtered out by the level, not built yet, or finished.
    int d(const std::string& text) noexcept;
    int i(const std::string& text) noexcept;
    int w(const std::string& text) noexcept;
    int e(const std::string& text) noexcept;

private:
    friend class AppLogger;
    Logger() = default;
};
