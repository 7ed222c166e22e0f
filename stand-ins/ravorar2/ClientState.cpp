/*
 * Holds formatted records in a bounded queue until Flush writes them to the spool file. Record
 * checks the configuration, the finished flag and the level under m_lock, formats without it, then
 * queues. Flush takes the whole queue under the delivery lock, writes it in one append, and puts
 * it back in front when writing fails. Finish flushes, then refuses later records until Configure
 * runs again.
 */
#include "ClientState.h"

#include "RecordLine.h"

namespace ravorar2
{
namespace
{

// A log root that can never be written must not make the queue grow without end.
constexpr size_t MAX_QUEUED_RECORDS = 10000;

} // namespace

ClientState& ClientState::Instance()
{
    static ClientState* const instance = new ClientState();
    return *instance;
}

void ClientState::Configure(std::shared_ptr<const ClientConfig> config)
{
    Flush(std::chrono::seconds(5));
    std::lock_guard<std::mutex> guard(m_lock);
    m_config = std::move(config);
    m_finished = false;
}

int ClientState::SetLevel(_TESK_LOG_LEVEL level)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int previous = m_level;
    m_level = level;
    return previous;
}

int ClientState::Record(_TESK_LOG_LEVEL level, const std::string& ansiText)
{
    std::shared_ptr<const ClientConfig> config;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A record is refused before any configuration, after Finish, at TESK_LOG_NONE, and at any
        // level greater than m_level.
        if (!m_config || m_finished || level > m_level || level == TESK_LOG_NONE)
            return -1;
        config = m_config;
    }
    // Formatting is the costly part; it needs no lock.
    std::string line = FormatRecordLine(level, ansiText, *config);
    std::lock_guard<std::mutex> guard(m_lock);
    // A full queue drops its oldest record: with 10000 queued, a new record pushes out the first.
    if (m_queue.size() >= MAX_QUEUED_RECORDS)
        m_queue.pop_front();
    m_queue.push_back(std::move(line));
    return 0;
}

void ClientState::Flush(std::chrono::milliseconds wait)
{
    std::unique_lock<std::timed_mutex> delivery(m_deliveryLock, std::defer_lock);
    // Returns without writing when another flush holds the delivery lock for longer than wait.
    if (!delivery.try_lock_for(wait))
        return;
    std::deque<std::string> batch;
    std::shared_ptr<const ClientConfig> config;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        batch.swap(m_queue);
        config = m_config;
    }
    if (batch.empty())
        return;
    std::string bytes;
    for (const std::string& line : batch)
        bytes += line;
    // OpenFor reuses the handle for an unchanged path; an empty spoolPath fails, so the batch goes
    // back to the queue.
    if (!config || !m_spool.OpenFor(config->spoolPath) || !m_spool.Append(bytes))
        RequeueFront(batch);
}

void ClientState::Finish()
{
    Flush(std::chrono::seconds(5));
    std::lock_guard<std::timed_mutex> delivery(m_deliveryLock);
    std::lock_guard<std::mutex> guard(m_lock);
    m_finished = true;
    m_spool.Close();
}

void ClientState::RequeueFront(std::deque<std::string>& batch)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Records taken after this batch stay behind it, so the spool keeps their order.
    batch.insert(batch.end(), std::make_move_iterator(m_queue.begin()),
                 std::make_move_iterator(m_queue.end()));
    m_queue.swap(batch);
    while (m_queue.size() > MAX_QUEUED_RECORDS)
        m_queue.pop_front();
}

} // namespace ravorar2
