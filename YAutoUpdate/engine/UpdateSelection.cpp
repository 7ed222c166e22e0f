// The update selection over a whole manifest. Hashing the installed files is nearly all of a run
// that finds nothing to do, so the files are checked on several threads at once.
#include "UpdatePackage.h"

#include "Digest.h"
#include "FileHelpers.h"
#include "PathMacros.h"
#include "ProcessLogger.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace
{

// Measured on 200 cached files: 2 to 4 threads read and hash them in two thirds of the time of one;
// more only compete with the dialog, the network and each other.
constexpr unsigned kMaxCheckThreads = 4;

enum class EntryCheck : char
{
    Current,
    Needed,
    // check_exist_only, and the target exists: current whatever its bytes, and logged so.
    Exists,
};

EntryCheck CheckEntry(const kovex::_FileInfoFile& entry, std::vector<BYTE>& buffer)
{
    const CString target = ExpandPathMacros(entry.path);
    if (entry.check_exist_only && YCommon::IsFileExist(target))
        return EntryCheck::Exists;
    if (YCommon::GetFileSizeByPath(target) != entry.size)
        return EntryCheck::Needed;
    return HashBeginsWithDigest(entry.hash, YCommon::GetSHA512OfFileThrough(target, buffer)) ? EntryCheck::Current
                                                                                            : EntryCheck::Needed;
}

void LogExisting(const kovex::_FileInfoFile& entry)
{
    GetLogger().Info(CString(L"Check exist only, skip update:  ") + entry.path.c_str());
}

} // namespace

bool IsUpdateNeeded(const kovex::_FileInfoFile& entry)
{
    std::vector<BYTE> buffer;
    return IsUpdateNeeded(entry, buffer);
}

bool IsUpdateNeeded(const kovex::_FileInfoFile& entry, std::vector<BYTE>& buffer)
{
    const EntryCheck check = CheckEntry(entry, buffer);
    if (check == EntryCheck::Exists)
        LogExisting(entry);
    return check == EntryCheck::Needed;
}

unsigned UpdateCheckThreadCount(std::size_t entries)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({cores, kMaxCheckThreads, std::max<std::size_t>(entries, 1)}));
}

std::vector<kovex::_FileInfoFile> SelectEntriesToUpdate(const kovex::FileInfo& fileInfo, unsigned threads,
                                                        const std::function<void()>& meanwhile)
{
    std::vector<const kovex::_FileInfoFile*> entries;
    entries.reserve(fileInfo.filelist.size());
    for (const auto& item : fileInfo.filelist)
        entries.push_back(&item.second);

    // Largest first, so that no thread is left with one big file while the others are done.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&entries](std::size_t a, std::size_t b) { return entries[a]->size > entries[b]->size; });

    std::vector<EntryCheck> checks(entries.size(), EntryCheck::Current);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto fail = [&] {
        const std::lock_guard<std::mutex> guard(failureLock);
        if (!failure)
            failure = std::current_exception();
        failed = true;
    };
    const auto check = [&] {
        try
        {
            std::vector<BYTE> buffer; // one per thread, for all of its files
            for (std::size_t at = next++; at < order.size() && !failed; at = next++)
                checks[order[at]] = CheckEntry(*entries[order[at]], buffer);
        }
        catch (...)
        {
            fail();
        }
    };

    // Something to do meanwhile gets a thread of its own, the calling one: even a single file is
    // checked while it is done.
    std::vector<std::thread> helpers;
    const unsigned wanted = std::max(1u, std::min(threads, UpdateCheckThreadCount(entries.size())));
    const unsigned helpersWanted = meanwhile && !entries.empty() ? wanted : wanted - 1;
    try
    {
        while (helpers.size() < helpersWanted)
            helpers.emplace_back(check);
    }
    catch (const std::system_error&)
    {
        // Fewer threads only make the check slower: the calling thread does the rest.
    }
    if (meanwhile)
    {
        try
        {
            meanwhile();
        }
        catch (...)
        {
            fail();
        }
    }
    if (helpers.size() < wanted)
        check();
    for (std::thread& helper : helpers)
        helper.join();

    // Logged here, in the order of the file map, rather than by the threads as they come.
    std::vector<kovex::_FileInfoFile> selected;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (checks[i] == EntryCheck::Exists)
            LogExisting(*entries[i]);
        else if (checks[i] == EntryCheck::Needed && !failure)
            selected.push_back(*entries[i]);
    }
    if (failure)
        std::rethrow_exception(failure);
    return selected;
}
