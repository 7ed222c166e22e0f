#pragma once
// The one state of the logging client behind AppLogger and Logger: configuration, the queue
// of records not yet written, and the spool file they go to.
#include "SpoolFile.h"

#include <ravorar2/Logger.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ravorar2
{

// What a build fixes; texts already converted to UTF-8.
struct ClientConfig
{
    std::wstring spoolPath; // empty when no log root was given: records then stay queued
    std::string userId;
    std::string versionTag;
    std::vector<std::pair<std::string, std::string>> attributes;
};

class ClientState
{
public:
    // Never destroyed: statics that log during process exit may still reach it.
    static ClientState& Instance();

    // Writes what the old configuration queued, then switches to the new one.
    void Configure(std::shared_ptr<const ClientConfig> config);
    int SetLevel(_TESK_LOG_LEVEL level);
    // 0 when queued, -1 when refused.
    int Record(_TESK_LOG_LEVEL level, const std::string& ansiText);
    void Flush(std::chrono::milliseconds wait);
    void Finish();

private:
    ClientState() = default;
    void RequeueFront(std::deque<std::string>& batch);

    // Guards everything but the spool; held only for short copies.
    std::mutex m_lock;
    std::shared_ptr<const ClientConfig> m_config;
    _TESK_LOG_LEVEL m_level = TESK_LOG_INFO;
    bool m_finished = false;
    std::deque<std::string> m_queue;

    // Held while records are written, so that one flush writes at a time.
    std::timed_mutex m_deliveryLock;
    SpoolFile m_spool;
};

} // namespace ravorar2
