// The update selection over a whole manifest. Hashing the installed files is nearly all of a run
// that finds nothing to do, so the files are checked on several threads at once.
#include "UpdatePackage.h"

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

} // namespace

unsigned UpdateCheckThreadCount(std::size_t entries)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>({cores, kMaxCheckThreads, std::max<std::size_t>(entries, 1)}));
}

std::vector<kovex::_FileInfoFile> SelectEntriesToUpdate(const kovex::FileInfo& fileInfo, unsigned threads)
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

    std::vector<char> needed(entries.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto check = [&] {
        try
        {
            std::vector<BYTE> buffer; // one per thread, for all of its files
            for (std::size_t at = next++; at < order.size() && !failed; at = next++)
                needed[order[at]] = IsUpdateNeeded(*entries[order[at]], buffer) ? 1 : 0;
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> guard(failureLock);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };

    std::vector<std::thread> helpers;
    const unsigned wanted = std::max(1u, std::min(threads, UpdateCheckThreadCount(entries.size())));
    try
    {
        for (unsigned i = 1; i < wanted; ++i)
            helpers.emplace_back(check);
    }
    catch (const std::system_error&)
    {
        // Fewer threads only make the check slower: the calling thread does the rest.
    }
    check();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);

    std::vector<kovex::_FileInfoFile> selected;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (needed[i] != 0)
            selected.push_back(*entries[i]);
    }
    return selected;
}
