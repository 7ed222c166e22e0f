#pragma once
// Where a component's manifest and files come from: the update server in the product, a
// stand-in where a test needs one.
#include "FileInfo.h"

#include <string>

class IUpdateSource
{
public:
    virtual ~IUpdateSource() = default;
    // The manifest body. Throws kovex::KOVEXCommonNetworkException.
    virtual std::string GetFileInfo(const std::wstring& product, const std::wstring& packageType,
                                    const std::wstring& channel) = 0;
    // Writes the entry's file into the folder (ending in "\") under the name of its hash and
    // returns true. Throws kovex::KOVEXCommonNetworkException.
    virtual bool DownloadFile(const std::wstring& product, const std::wstring& packageType,
                              const kovex::_FileInfoFile& entry, const std::wstring& folder) = 0;
};
