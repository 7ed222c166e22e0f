#pragma once
// Manifest records that would put two files in one place.
#include "FileInfo.h"

#include <string>

// The path text of a record of `fileInfo` that reaches the same file as another record: the
// same text (the reader kept only the later of the two), or another spelling of the same
// destination once path macros are expanded, "." and ".." resolved and letter case ignored.
// Empty when every record has a destination of its own.
std::wstring FindDuplicateDestination(const kovex::FileInfo& fileInfo);
