// The direct download of a file into its destination. It needs the blocking HTTPS client, which
// is not part of the build yet; until it is, the fall-back reports that it found nothing.
#include "FileReplacement.h"

#include "ProcessLogger.h"

DWORD CopyWithDirectDownload(const kovex::FileInfo&, const kovex::_FileInfoFile&, const CString&)
{
    GetLogger().Warn(std::string("Copy with direct download fail (GetInternetData): 17000"));
    return 17000;
}
