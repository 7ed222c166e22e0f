/*
 * Hashes each path with SHA-512 at construction and again on each AnyChanged call, which stops at
 * the first digest that differs.
 */
#include "FileChangeSnapshot.h"

#include "Digest.h"

CFileChangeSnapshot::CFileChangeSnapshot(const std::vector<CString>& paths)
{
    m_digests.reserve(paths.size());
    for (const CString& path : paths)
        m_digests.emplace_back(path, YCommon::GetSHA512OfFile(path));
}

bool CFileChangeSnapshot::AnyChanged() const
{
    for (const auto& [path, digest] : m_digests)
        if (YCommon::GetSHA512OfFile(path) != digest)
            return true;
    return false;
}
