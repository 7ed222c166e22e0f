/*
 * A function-local static: built on the first call and shared by every caller.
 */
#include "LauncherRun.h"

LauncherRun& GetLauncherRun() noexcept
{
    static LauncherRun run;
    return run;
}
