// Whether a path lies in a folder, read where CreateFile takes each spelling: a "\\?\" path as
// written, any other in its full form.
#include "LongPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(IsPathWithinFolder, TakesLiteralPathsAsWrittenAndOthersInTheirFullForm)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* folder;
        bool within;
    };
    const Case cases[] = {
        // A folder recorded in the literal form: its siblings are other folders, "." and ".."
        // are no way in or out.
        {LR"(\\?\C:\users\bob)", LR"(\\?\C:\users\bob)", true},
        {LR"(\\?\C:\users\bob\)", LR"(\\?\C:\users\bob)", true},
        {LR"(\\?\C:\users\bob\AppData\a.dll)", LR"(\\?\C:\users\bob)", true},
        {LR"(\\?\C:\users\bob\name ending in a space )", LR"(\\?\C:\users\bob)", true},
        {LR"(\\?\C:\users\bob )", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob.)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob. . )", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob \a.dll)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bobby)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\alice\..\bob\a.dll)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob\..\alice)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob\.\a.dll)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob\\a.dll)", LR"(\\?\C:\users\bob)", false},
        {LR"(\\?\C:\users\bob\a.dll)", LR"(\\?\C:\users\alice\..\bob)", false},
        {LR"(\\?\C:\users\bob \a.dll)", LR"(\\?\C:\users\bob )", true},
        {LR"(\\?\C:\users\bob\a.dll)", LR"(\\?\C:\users\bob )", false},
        {LR"(\\?\C:\a.dll)", LR"(\\?\)", false},
        // Other forms against a literal folder: each as CreateFile forms it ("bob ." trimmed as
        // the last name, "bob " kept inside the path).
        {LR"(C:\users\bob\a.dll)", LR"(\\?\C:\users\bob)", true},
        {LR"(C:\users\alice\..\bob\a.dll)", LR"(\\?\C:\users\bob)", true},
        {LR"(C:\users\bob .)", LR"(\\?\C:\users\bob)", true},
        {LR"(C:\users\bob \a.dll)", LR"(\\?\C:\users\bob)", false},
        {LR"(C:\users\bob \a.dll)", LR"(\\?\C:\users\bob )", true},
        {LR"(\\.\C:\users\alice\..\bob\a.dll)", LR"(\\?\C:\users\bob)", true},
        {LR"(\\?\UNC\server\share\bob\a.dll)", LR"(\\server\share\bob)", true},
        {LR"(\\?\C:\a.dll)", LR"(C:\)", true},
        // Ordinary forms on both sides, as before.
        {LR"(C:\users\bob)", LR"(C:\users\bob)", true},
        {LR"(C:\USERS\BOB\)", LR"(C:\users\bob)", true},
        {LR"(C:/users/bob/a.dll)", LR"(C:\users\bob)", true},
        {LR"(C:\users\alice\..\bob\a.dll)", LR"(C:\users\bob)", true},
        {LR"(C:\users\bob )", LR"(C:\users\bob)", true},
        {LR"(C:\users\bob\..\alice)", LR"(C:\users\bob)", false},
        {LR"(C:\users\bobby)", LR"(C:\users\bob)", false},
        {LR"(C:\users\bob \a.dll)", LR"(C:\users\bob)", false},
        {LR"(\\?\C:\users\bob\a.dll)", LR"(C:\users\bob)", true},
        {LR"(\\?\C:\users\bob \a.dll)", LR"(C:\users\bob)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YCommon::IsPathWithinFolder(c.path, c.folder), c.within)
            << CStringA(c.path).GetString() << " in " << CStringA(c.folder).GetString();
}

} // namespace
