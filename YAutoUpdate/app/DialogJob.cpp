/*
 * Picks the dialog job from the run's options, and the user-text number that names each job.
 */
#include "DialogJob.h"

DialogJob DialogJobFor(bool uninstall, bool initialInstall) noexcept
{
    if (uninstall)
    {
        return DialogJob::Uninstall;
    }
    return initialInstall ? DialogJob::FirstInstall : DialogJob::Update;
}

int JobTextId(DialogJob job) noexcept
{
    switch (job)
    {
    case DialogJob::Uninstall:
        return kUninstallJobText;
    case DialogJob::FirstInstall:
        return kFirstInstallJobText;
    case DialogJob::Update:
        // Update, and any value outside the three named ones, falls through to the update text.
        break;
    }
    return kUpdateJobText;
}
