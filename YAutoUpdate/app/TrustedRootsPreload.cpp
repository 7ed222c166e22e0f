/*
 * Loads the trusted roots on a background thread for the object's lifetime; destruction joins, so
 * the owner blocks until loading ends.
 */
#include "TrustedRootsPreload.h"

#include "ServerCertificateCheck.h"

#include <system_error>

TrustedRootsPreload::TrustedRootsPreload() noexcept
{
    try
    {
        m_thread = std::thread(NetworkLibrary::LoadTrustedRoots);
    }
    catch (const std::system_error&)
    {
    }
}

TrustedRootsPreload::~TrustedRootsPreload()
{
    if (m_thread.joinable())
        m_thread.join();
}
