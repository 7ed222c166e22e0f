#pragma once
// The local file that stands in for the collector: records are appended to it, one per line.
#include <windows.h>

#include <string>

namespace ravorar2
{

class SpoolFile
{
public:
    SpoolFile() = default;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile() { Close(); }

    // Opens the file at `path` for appending (creating it and its folders, neither through a
    // link), unless it is the one already open. Other processes may append to it at the same
    // time.
    bool OpenFor(const std::wstring& path);
    // Appends the bytes in one write, so that concurrent writers never split a line.
    bool Append(const std::string& bytes);
    void Close();

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::wstring m_path;
};

} // namespace ravorar2
