#pragma once
// Removal of daily log files older than seven days.
#include <atlstr.h>

#include <cstdint>
#include <functional>
#include <optional>

// Where the clean-up reports a failure: one local log line, without the logging client.
using OldLogReport = std::function<void(const CString& line)>;

// The calls that reach the system.
struct OldLogCleanupSystem
{
    // Last-write FILETIME of the file as one number; nothing when it cannot be read.
    std::function<std::optional<std::uint64_t>(const CString& path)> lastWriteTime;
    // Seconds since 1970.
    std::function<std::int64_t()> now;
};

OldLogCleanupSystem RealOldLogCleanupSystem();

// Deletes from `folder` (one level) every regular file whose name starts with "AutoUpdater_"
// (case-sensitive) and whose last write is more than 604800 seconds old; a file whose time
// cannot be read counts as old. A failure of the listing ends the clean-up and is handed to
// `report` as the line "Clear old logs fail: <reason>"; a failed deletion is passed over.
void ClearOldLogs(const CString& folder, const OldLogReport& report, const OldLogCleanupSystem& system);
