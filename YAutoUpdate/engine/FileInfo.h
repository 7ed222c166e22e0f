#pragma once
// A component's manifest as the update server describes it: its identity, its files, the
// registry values and the setup commands to run. Texts are UTF-16.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kovex
{

struct _FileInfoBasic
{
    std::wstring program;  // names the "Use_" value and the direct-download URL
    std::wstring platform; // replaced by the request's package type once downloaded
    std::wstring version;  // recorded as the installed version
    std::wstring date;
};

struct _FileInfoFile
{
    // Target path, possibly starting with a path macro (ExpandPathMacros).
    std::wstring path;
    // Lower-case hexadecimal SHA-512 of the file; also its name on the server and in the
    // download cache. The reader accepts only hexadecimal digits here.
    std::wstring hash;
    std::int64_t size = 0;
    bool restart = false;          // replacing the file needs a computer restart
    bool codesign = false;         // the file must carry a valid Authenticode signature
    bool check_exist_only = false; // an existing target is never replaced
    std::wstring type;             // "Font", "Service", "COM" or a plain file
    std::wstring pre_cmd;
    std::wstring post_cmd;
    // Not the manifest's: the name of the file's download in the cache where the download step
    // could not free `hash` there (UpdatePackage.h); empty otherwise.
    std::wstring cacheName;
};

struct _FileInfoRegistry
{
    std::wstring key;        // hive, subkey and value name joined by "\"
    std::wstring value_type; // "REG_SZ" or "REG_DWORD"
    std::wstring value;
};

struct _FileInfoCommand
{
    std::wstring command_string;
    std::wstring condition;
    std::wstring condition_value;
    bool on_initial_only = false;
};

// Whether a manifest hash can name a cache file and end a download URL: not empty, and
// hexadecimal digits only.
bool IsHexDigest(const std::wstring& hash);

class FileInfo
{
public:
    // Fills the model from the manifest text (bytes in the thread's ANSI code page). Returns
    // tinyxml2's error code, 0 on success; 13 for an empty text. A document without a
    // "fileinfo" root parses with 0 and fills nothing. Throws nothing but allocation failures.
    int Parse(const std::string& text);

    _FileInfoBasic basic;
    // Keyed by the exact `path` text (case-sensitive); each value's path equals its key.
    std::unordered_map<std::wstring, _FileInfoFile> filelist;
    // The paths of "file" records left out of `filelist` because their hash is not a digest.
    std::vector<std::wstring> rejected_files;
    // The paths of "file" records whose path text an earlier record had: the map keeps only the
    // later one, so the earlier one is lost unless someone looks here.
    std::vector<std::wstring> duplicate_files;
    std::vector<_FileInfoRegistry> registry_list;     // document order
    std::vector<_FileInfoCommand> pre_setup_command;  // document order
    std::vector<_FileInfoCommand> post_setup_command; // document order
};

} // namespace kovex
