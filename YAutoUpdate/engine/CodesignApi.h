#pragma once
// The trust provider call behind VerifyCodesign, reached through a table that tests replace to
// show the answers a machine gives that Wine's provider never does (a distrusted root, a file
// it could not read).
#include <windows.h>

namespace kovex
{

struct CodesignApi
{
    LONG(WINAPI* WinVerifyTrust)(HWND window, GUID* action, LPVOID data);
    DWORD(WINAPI* GetLastError)();
};

const CodesignApi& RealCodesignApi() noexcept;

// The table in force: the real one unless a CCodesignApiOverride is alive.
const CodesignApi& CurrentCodesignApi() noexcept;

// Puts `api` in force for its lifetime (it must outlive the override); overrides nest.
class CCodesignApiOverride
{
public:
    explicit CCodesignApiOverride(const CodesignApi& api) noexcept;
    ~CCodesignApiOverride();
    CCodesignApiOverride(const CCodesignApiOverride&) = delete;
    CCodesignApiOverride& operator=(const CCodesignApiOverride&) = delete;

private:
    const CodesignApi* m_pPrevious;
};

} // namespace kovex
