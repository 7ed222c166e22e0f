#pragma once
// The first half of a component's update: its manifest, the files that must be installed, and
// those files brought into the download cache and checked.
#include "EngineContext.h"
#include "FileInfo.h"
#include "UpdateSource.h"

#include <atlstr.h>

#include <cstdint>
#include <functional>
#include <vector>

struct UpdatePackage
{
    // Copies of the selected entries, in the order of the manifest's file map.
    std::vector<kovex::_FileInfoFile> files;
    // The manifest, its platform replaced by the request's package type.
    kovex::FileInfo fileInfo;
};

// Fetches the component's manifest from the update server, selects the entries that need an
// update, brings each into the component's download cache (reusing a cached copy that the install
// would take, of the entry's size and digest; anything else under its name is removed, a link
// itself and never what it leads to; where that name cannot be freed, the file is downloaded under
// a name of its own, which the returned entry's `cacheName` holds) and checks the signatures the
// manifest asks for. Downloads that an earlier run left under names of their own are removed. Throws
// kovex::KOVEXCommonNetworkException (fetch failed, unusable manifest, downloaded bytes that do
// not match their entry), AutoUpdateNoPermissionException (files to download without
// administrator rights), AutoUpdateNotHandledException (the user's local application data refused,
// as lying outside the profile or reached through a link, or a folder on the way to the download
// cache that is a link: the folder named, and why),
// AutoUpdateCancelJobException and AutoUpdateInvalidCodesignException.
UpdatePackage DownloadUpdate(const EngineJob& job, const CString& host, std::uint16_t port,
                             const CString& product, const CString& packageType, const CString& channel);

// The same over any source of manifests and files.
UpdatePackage DownloadUpdateFrom(IUpdateSource& source, const EngineJob& job, const CString& product,
                                 const CString& packageType, const CString& channel);

// The name of the entry's download in the component's download cache.
std::wstring CacheNameOf(const kovex::_FileInfoFile& entry);

// True when the entry must be installed: its target is missing or differs in size or digest.
// A target of the right size that cannot be read counts as current; with check_exist_only an
// existing target always does.
bool IsUpdateNeeded(const kovex::_FileInfoFile& entry);
// The same, hashing through `buffer`, which the call may grow and leaves for the next one.
bool IsUpdateNeeded(const kovex::_FileInfoFile& entry, std::vector<BYTE>& buffer);

// The manifest's entries for which IsUpdateNeeded holds, in the order of its file map, checked on
// up to `threads` threads (at most UpdateCheckThreadCount); the lines the checks log come in that
// order too. `meanwhile`, when given, runs on the calling thread while the other threads check
// the files. A check (or `meanwhile`) that throws ends the selection and its exception reaches
// the caller.
std::vector<kovex::_FileInfoFile> SelectEntriesToUpdate(const kovex::FileInfo& fileInfo, unsigned threads,
                                                        const std::function<void()>& meanwhile = {});

// The threads worth using for `entries` checks on this machine: at least 1.
unsigned UpdateCheckThreadCount(std::size_t entries);

// Whether the manifest's hash text begins with the computed digest (case-sensitive). An empty
// digest matches.
bool HashBeginsWithDigest(const std::wstring& hash, const CString& digest);
