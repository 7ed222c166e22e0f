#include "OpenHandles.h"

#include "FileObjectName.h"
#include "ScopedHandle.h"
#include "SystemInformation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>

namespace YCommon
{

namespace
{
constexpr ULONG QUERY_BUFFER_SIZE = 65536;
constexpr DWORD WATCHDOG_INTERVAL_MS = 1000;

// Shared by the enumerating call and its current worker. The worker is the only writer of
// the cache, the query buffer and the results while it runs; the caller touches them only
// after the worker has ended or been terminated. The handles in use are published so that
// the caller can release them when it has to terminate the worker in the middle of a handle.
class CHandleQueryState
{
public:
    CHandleQueryState(const NtQueryFunctions& functions, const SystemHandleTableEntryEx* entries, ULONG count)
        : m_functions(functions), m_pEntries(entries), m_nCount(count), m_queryBuffer(QUERY_BUFFER_SIZE)
    {
    }

    ~CHandleQueryState()
    {
        ReleaseHandlesInUse();
        for (const auto& cached : m_processCache)
            ::CloseHandle(cached.second);
    }

    CHandleQueryState(const CHandleQueryState&) = delete;
    CHandleQueryState& operator=(const CHandleQueryState&) = delete;

    ULONG NextIndex() const noexcept { return m_nNextIndex.load(); }
    ULONG Count() const noexcept { return m_nCount; }
    void SkipOne() noexcept { m_nNextIndex.fetch_add(1); }

    // After a worker was terminated: close what it held for the handle it was stuck on. A
    // process handle counts only while it is not yet in the cache (the cache owns the rest).
    void ReleaseHandlesInUse() noexcept
    {
        if (const HANDLE duplicate = m_hDuplicateInUse.exchange(nullptr))
            ::CloseHandle(duplicate);
        if (const HANDLE process = m_hProcessInUse.exchange(nullptr))
        {
            const bool cached = std::any_of(m_processCache.begin(), m_processCache.end(),
                                            [process](const auto& entry) { return entry.second == process; });
            if (!cached)
                ::CloseHandle(process);
        }
    }

    std::vector<OpenFileHandle> TakeResults() noexcept { return std::move(m_results); }

    static DWORD WINAPI OpenHandleQueryThread(LPVOID parameter)
    {
        static_cast<CHandleQueryState*>(parameter)->QueryHandles();
        return 0;
    }

private:
    void QueryHandles()
    {
        for (ULONG index = m_nNextIndex.load(); index < m_nCount; index = m_nNextIndex.fetch_add(1) + 1)
        {
            m_hProcessInUse.store(nullptr);
            m_hDuplicateInUse.store(nullptr);
            try
            {
                QueryHandle(m_pEntries[index]);
            }
            catch (const std::exception&)
            {
                // Out of memory for one name: that handle is skipped like any failed query.
            }
        }
    }

    HANDLE OwnerProcess(DWORD processId)
    {
        const auto cached = m_processCache.find(processId);
        if (cached != m_processCache.end())
            return cached->second;
        const HANDLE process = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId);
        if (process == nullptr)
            return nullptr; // not cached: the next handle of the process tries again
        m_hProcessInUse.store(process);
        m_processCache.emplace(processId, process);
        m_hProcessInUse.store(nullptr);
        return process;
    }

    void QueryHandle(const SystemHandleTableEntryEx& entry)
    {
        const DWORD processId = static_cast<DWORD>(entry.UniqueProcessId);
        const HANDLE process = OwnerProcess(processId);
        if (process == nullptr)
            return;

        HANDLE duplicate = nullptr;
        if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(entry.HandleValue), ::GetCurrentProcess(),
                               &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return;
        m_hDuplicateInUse.store(duplicate);
        // Closes the duplicate on every way out of this handle; a terminated worker leaves it
        // to the caller, who finds it published.
        struct DuplicateRelease
        {
            std::atomic<HANDLE>& inUse;
            ~DuplicateRelease()
            {
                if (const HANDLE held = inUse.exchange(nullptr))
                    ::CloseHandle(held);
            }
        } release{m_hDuplicateInUse};

        BYTE* const buffer = m_queryBuffer.data();
        const LONG typeStatus = m_functions.NtQueryObject(duplicate, OBJECT_TYPE_INFORMATION_CLASS, buffer,
                                                          QUERY_BUFFER_SIZE, nullptr);
        if (NtStatusIsError(typeStatus))
            return;
        std::wstring typeName =
            ReadCountedString(*reinterpret_cast<const UNICODE_STRING*>(buffer), buffer, QUERY_BUFFER_SIZE);
        if (typeName != L"File")
            return;

        OpenFileHandle found;
        found.processId = processId;
        found.handleValue = entry.HandleValue;
        found.typeName = std::move(typeName);
        found.objectName = QueryDiskFileName(m_functions, duplicate, buffer, QUERY_BUFFER_SIZE);
        m_results.push_back(std::move(found));
    }

    const NtQueryFunctions& m_functions;
    const SystemHandleTableEntryEx* const m_pEntries;
    const ULONG m_nCount;
    std::atomic<ULONG> m_nNextIndex{0};
    std::atomic<HANDLE> m_hProcessInUse{nullptr};
    std::atomic<HANDLE> m_hDuplicateInUse{nullptr};
    std::map<DWORD, HANDLE> m_processCache;
    std::vector<BYTE> m_queryBuffer;
    std::vector<OpenFileHandle> m_results;
};

CScopedKernelHandle StartWorker(CHandleQueryState& state)
{
    CScopedKernelHandle thread(
        ::CreateThread(nullptr, 0, &CHandleQueryState::OpenHandleQueryThread, &state, 0, nullptr));
    if (!thread)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot start the handle query thread");
    return thread;
}
} // namespace

std::vector<OpenFileHandle> EnumOpenFileHandles(const NtQueryFunctions& functions)
{
    const SystemInfoBuffer table =
        QuerySystemInformation(functions, SYSTEM_EXTENDED_HANDLE_INFORMATION_CLASS);
    if (table.buffer.size() < SYSTEM_HANDLE_TABLE_HEADER_SIZE)
        return {};
    const auto* header = reinterpret_cast<const SystemHandleInformationEx*>(table.buffer.data());
    // Never trust the count beyond what the buffer holds.
    const size_t fitting =
        (table.buffer.size() - SYSTEM_HANDLE_TABLE_HEADER_SIZE) / sizeof(SystemHandleTableEntryEx);
    const size_t count = std::min<size_t>({header->NumberOfHandles, fitting, MAXDWORD});

    CHandleQueryState state(functions, header->Handles, static_cast<ULONG>(count));
    while (state.NextIndex() < state.Count())
    {
        CScopedKernelHandle worker = StartWorker(state);
        ULONG last = state.NextIndex();
        for (;;)
        {
            // The wait ends early when the worker finishes, so a quick enumeration returns at
            // once instead of at the watchdog's first look.
            if (::WaitForSingleObject(worker.Get(), WATCHDOG_INTERVAL_MS) == WAIT_OBJECT_0)
                break;
            const ULONG now = state.NextIndex();
            if (now >= state.Count())
            {
                ::WaitForSingleObject(worker.Get(), INFINITE);
                break;
            }
            if (now == last)
            {
                // Stuck in one handle's query for a whole second: give that handle up.
                ::TerminateThread(worker.Get(), 1);
                ::WaitForSingleObject(worker.Get(), INFINITE);
                state.ReleaseHandlesInUse();
                state.SkipOne();
                break;
            }
            last = now;
        }
    }
    return state.TakeResults();
}

} // namespace YCommon
