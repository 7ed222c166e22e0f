#pragma once
// Entry points of the logging client: set-up of the one process logger, flush and shut-down.
#include <ravorar2/Logger.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AppLogger
{
public:
    class Builder
    {
    public:
        // Narrow texts are in the thread's ANSI code page.
        Builder(const std::string& collectorHost, const std::string& projectKey,
                const std::string& versionTag);

        Builder& setLogRootPath(const std::string& path);
        Builder& setUserId(const std::string& userId);
        Builder& addAttribute(const std::string& key, const std::string& value);

        // (Re)configures the process logger with what the builder holds and returns it; records
        // queued under an earlier configuration are written out first.
        Logger& build() noexcept;

    private:
        std::string m_collectorHost;
        std::string m_projectKey;
        std::string m_versionTag;
        std::string m_logRootPath;
        std::string m_userId;
        std::vector<std::pair<std::string, std::string>> m_attributes;
    };

    // The process logger; before the first build it refuses every record.
    static Logger& get() noexcept;

    // Writes the queued records to the spool. When another thread is writing, waits at most
    // `timeoutSeconds` for it; records that cannot be written stay queued for the next flush.
    static void flush(std::uint16_t timeoutSeconds) noexcept;

    // Writes what is queued and stops taking records until the next build.
    static void finish() noexcept;
};
