/*
 * Builder collects the log root, user id, version tag and attributes as ANSI text. build converts
 * them into a ClientConfig and hands it to the single ClientState, whose Configure first writes
 * what the old configuration had queued. get returns one Logger shared by all callers, and flush
 * and finish pass straight through to ClientState while swallowing any exception.
 */
#include <ravorar2/AppLogger.h>

#include "AnsiText.h"
#include "ClientState.h"

#include <chrono>

using ravorar2::ClientConfig;
using ravorar2::ClientState;

AppLogger::Builder::Builder(const std::string& collectorHost, const std::string& projectKey,
                            const std::string& versionTag)
    : m_collectorHost(collectorHost), m_projectKey(projectKey), m_versionTag(versionTag)
{
}

AppLogger::Builder& AppLogger::Builder::setLogRootPath(const std::string& path)
{
    m_logRootPath = path;
    return *this;
}

AppLogger::Builder& AppLogger::Builder::setUserId(const std::string& userId)
{
    m_userId = userId;
    return *this;
}

AppLogger::Builder& AppLogger::Builder::addAttribute(const std::string& key, const std::string& value)
{
    m_attributes.emplace_back(key, value);
    return *this;
}

Logger& AppLogger::Builder::build() noexcept
{
    try
    {
        auto config = std::make_shared<ClientConfig>();
        std::wstring root = ravorar2::AnsiToWide(m_logRootPath);
        if (!root.empty())
        {
            // The separator is added only when missing, so "C:\logs" and "C:\logs\" both give
            // "C:\logs\ravorar2\records.jsonl".
            if (root.back() != L'\\' && root.back() != L'/')
                root += L'\\';
            config->spoolPath = root + L"ravorar2\\records.jsonl";
        }
        config->userId = ravorar2::AnsiToUtf8(m_userId);
        config->versionTag = ravorar2::AnsiToUtf8(m_versionTag);
        for (const auto& [key, value] : m_attributes)
            config->attributes.emplace_back(ravorar2::AnsiToUtf8(key), ravorar2::AnsiToUtf8(value));
        // Nothing goes over the network here, so the collector host and project key are only held.
        ClientState::Instance().Configure(std::move(config));
    }
    catch (...)
    {
        // Out of memory: the logger keeps its earlier configuration.
    }
    // The same Logger comes back whether or not the new configuration was applied.
    return get();
}

Logger& AppLogger::get() noexcept
{
    static Logger logger;
    return logger;
}

void AppLogger::flush(std::uint16_t timeoutSeconds) noexcept
{
    try
    {
        // timeoutSeconds bounds only the wait for another flush that is still writing; when it
        // runs out, nothing is written and the records stay queued.
        ClientState::Instance().Flush(std::chrono::seconds(timeoutSeconds));
    }
    catch (...)
    {
    }
}

void AppLogger::finish() noexcept
{
    try
    {
        ClientState::Instance().Finish();
    }
    catch (...)
    {
    }
}
