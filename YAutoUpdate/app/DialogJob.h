#pragma once
// What the progress dialog's first line names, and where its user texts come from.
#include <atlstr.h>

#include <functional>

enum class DialogJob
{
    Update,
    FirstInstall,
    Uninstall,
};

// The job of a run with these options: uninstall wins over a first install.
DialogJob DialogJobFor(bool uninstall, bool initialInstall) noexcept;

// User-text numbers that the dialog shows.
constexpr int kUninstallJobText = 1;
constexpr int kFirstInstallJobText = 2;
constexpr int kPleaseWaitText = 3;
constexpr int kUpdateJobText = 4;

// The user-text number of the job's line.
int JobTextId(DialogJob job) noexcept;

// The user text with the given number, in the user's language.
using UserTextSource = std::function<CString(int textId)>;
