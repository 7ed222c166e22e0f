#pragma once
// Where a component's manifest and files come from: the update server in the product, a
// stand-in where a test needs one.
#include "FileInfo.h"

#include "ScopedHandle.h"

#include <string>

class IUpdateSource
{
public:
    virtual ~IUpdateSource() = default;
    // The manifest body. Throws kovex::KOVEXCommonNetworkException.
    virtual std::string GetFileInfo(const std::wstring& product, const std::wstring& packageType,
                                    const std::wstring& channel) = 0;
    // Writes the entry's file into `file`, which the caller created empty and open for writing
    // (the source closes it once done), and returns true. Throws
    // kovex::KOVEXCommonNetworkException.
    virtual bool DownloadFile(const std::wstring& product, const std::wstring& packageType,
                              const kovex::_FileInfoFile& entry, YCommon::CScopedFileHandle file) = 0;
};
