// Part of each test program that makes the launcher's install files beside itself (cmake:
// yau_add_test's MAKES_INSTALL_FILES): the journal, the install guard, the leftovers list, and the
// asides and working copies named after them. The launcher keeps them in its module folder, the
// test program's own, which every run of the program shares: a run cut short would hand its
// journal to the next run's first case. So, before the first case, what an earlier run left there
// goes, a planted link as a link.
#include "InstallFileNames.h"

#include "child_process.h"
#include "file_links.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace
{

// Set once the files are cleared: a copy of this program that a case starts (StartSelf, RunSelf)
// inherits it and leaves what its parent holds alone.
constexpr wchar_t kClearedMark[] = L"YAU_EARLIER_INSTALL_FILES_CLEARED";

class EarlierInstallFiles : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (::GetEnvironmentVariableW(kClearedMark, nullptr, 0) != 0)
            return;
        const std::wstring folder = test_support::OwnProgramPath().parent_path().wstring();
        std::vector<std::wstring> left;
        for (const std::wstring& name : test_support::FolderEntries(folder))
        {
            for (const wchar_t* made : {kInstallJournalName, kInstallGuardName, kInstallLeftoversName})
            {
                if (_wcsnicmp(name.c_str(), made, std::wcslen(made)) == 0)
                    left.push_back(folder + L"\\" + name);
            }
        }
        if (!test_support::RemoveEntries(left))
            ADD_FAILURE() << "what an earlier run left beside the test program cannot be removed: "
                          << testing::PrintToString(left);
        ::SetEnvironmentVariableW(kClearedMark, L"1");
    }
};

::testing::Environment* const g_earlierInstallFiles =
    ::testing::AddGlobalTestEnvironment(new EarlierInstallFiles);

} // namespace
