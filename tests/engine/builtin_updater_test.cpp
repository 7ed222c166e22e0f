/*
 * Checks that a BuiltinUpdater deleted through an IUpdater pointer leaves open the cancel event
 * and the window it was given, and that it starts with the given name and an empty installed-file
 * list.
 */
#include "BuiltinUpdater.h"

#include "progress_window.h"
#include "unique_handle.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The cancel event and the dialog belong to the job: the object never closes them.
TEST(BuiltinUpdater, DestroyedThroughTheInterfaceLeavesTheJobsHandles)
{
    test_support::ProgressWindow dialog;
    const test_support::UniqueHandle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        std::unique_ptr<IUpdater> updater =
            std::make_unique<BuiltinUpdater>(cancel.get(), dialog.Handle(), CString(L"YCommon_ARM64"));
        auto* builtin = static_cast<BuiltinUpdater*>(updater.get());
        EXPECT_EQ(builtin->m_strName, CString(L"YCommon_ARM64"));
        EXPECT_TRUE(builtin->m_installedFiles.empty());
    }
    // A zero wait giving WAIT_TIMEOUT shows the event is still unsignalled, and SetEvent
    // succeeding after it shows the handle still works.
    EXPECT_EQ(::WaitForSingleObject(cancel.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(::SetEvent(cancel.get()));
    EXPECT_TRUE(::IsWindow(dialog.Handle()));
}

} // namespace
