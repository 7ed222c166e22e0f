#pragma once
// Manifest records that would put two files in one place.
#include "FileInfo.h"

#include <string>

// The path text of a record of `fileInfo` that reaches the same file as another record: the
// same text (the reader kept only the later of the two), or another spelling of the same
// destination once path macros are expanded, "." and ".." resolved, the short (8.3) name of each
// existing folder on the way, and of the file itself, read as its long name, and letter case
// ignored.
// Empty when every record has a destination of its own.
std::wstring FindDuplicateDestination(const kovex::FileInfo& fileInfo);

// The path text of a record of `fileInfo` whose destination, once path macros are expanded, names
// a stream of a file (a colon after its drive, as "data.bin::$DATA" or "data.bin:x"): that is the
// file itself under another spelling, or bytes beside it. Empty when no record does.
std::wstring FindStreamDestination(const kovex::FileInfo& fileInfo);
