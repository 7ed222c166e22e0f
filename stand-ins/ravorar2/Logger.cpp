/*
 * Each level method of Logger passes the text to ClientState::Record at its fixed level. Any
 * exception becomes -1, so callers see 0 when the record was queued and -1 when it was refused or
 * failed.
 */
#include <ravorar2/Logger.h>

#include "ClientState.h"

namespace
{

int RecordAt(_TESK_LOG_LEVEL level, const std::string& text) noexcept
{
    try
    {
        return ravorar2::ClientState::Instance().Record(level, text);
    }
    catch (...)
    {
        return -1;
    }
}

} // namespace

int Logger::setLogLevel(_TESK_LOG_LEVEL level) noexcept
{
    try
    {
        // Returns the level that was in force before.
        return ravorar2::ClientState::Instance().SetLevel(level);
    }
    catch (...)
    {
        return -1;
    }
}

int Logger::d(const std::string& text) noexcept
{
    return RecordAt(TESK_LOG_DEBUG, text);
}

int Logger::i(const std::string& text) noexcept
{
    return RecordAt(TESK_LOG_INFO, text);
}

int Logger::w(const std::string& text) noexcept
{
    return RecordAt(TESK_LOG_WARN, text);
}

int Logger::e(const std::string& text) noexcept
{
    return RecordAt(TESK_LOG_ERROR, text);
}
