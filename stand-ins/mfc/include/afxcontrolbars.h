#pragma once
// The framework's shell and visual-style services. The launcher creates them as any application
// of the framework does; nothing of theirs is drawn or called in this program, so they hold no
// behaviour beyond their lifetime.
#include "afxwin.h"
#include <memory>

class CShellManager
{
public:
    CShellManager() = default;
    CShellManager(const CShellManager&) = delete;
    CShellManager& operator=(const CShellManager&) = delete;
};

class CMFCVisualManager
{
public:
    virtual ~CMFCVisualManager() = default;

    // Makes a new TManager the process's visual manager, replacing the one before.
    template <typename TManager> static void SetDefaultManager()
    {
        SetInstance(std::make_unique<TManager>());
    }
    // The current visual manager, or null.
    static CMFCVisualManager* GetInstance() noexcept;

private:
    friend void ControlBarCleanUp();
    static void SetInstance(std::unique_ptr<CMFCVisualManager> manager);
};

class CMFCVisualManagerWindows : public CMFCVisualManager
{
};

// Releases the framework's shell and visual-style state (the visual manager).
void ControlBarCleanUp();
