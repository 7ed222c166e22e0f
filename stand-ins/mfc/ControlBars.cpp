/*
 * Holds one process-wide visual manager in a function-local owning pointer. GetInstance returns
 * null until SetInstance installs one, and each SetInstance destroys the previous manager.
 * ControlBarCleanUp destroys the current one.
 */
#include "afxcontrolbars.h"

namespace
{
std::unique_ptr<CMFCVisualManager>& DefaultVisualManager()
{
    static std::unique_ptr<CMFCVisualManager> manager;
    return manager;
}
} // namespace

CMFCVisualManager* CMFCVisualManager::GetInstance() noexcept
{
    return DefaultVisualManager().get();
}

void CMFCVisualManager::SetInstance(std::unique_ptr<CMFCVisualManager> manager)
{
    DefaultVisualManager() = std::move(manager);
}

void ControlBarCleanUp()
{
    CMFCVisualManager::SetInstance(nullptr);
}
