// Two manifest records that reach one file would install whichever the file map keeps, or flip
// the file between two versions on every run: such a manifest is refused whole.
#include "DuplicateDestinations.h"

#include "ModulePaths.h"

#include "environment.h"
#include "scratch_folder.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string Record(const std::string& path, const char* hash)
{
    return "<file><path>" + path + "</path><hash>" + hash + "</hash><size>1</size></file>\n";
}

kovex::FileInfo ManifestOf(const std::string& first, const std::string& second)
{
    kovex::FileInfo info;
    EXPECT_EQ(info.Parse("<fileinfo><basic><program>P</program><version>1</version></basic><filelist>\n" +
                         Record(first, "0123456789abcdef") + Record("%USER%\\other.bin", "abcdef") +
                         Record(second, "fedcba9876543210") + "</filelist></fileinfo>"),
              0);
    return info;
}

TEST(FindDuplicateDestination, SpellingsOfOneFileCountAndOtherFilesDoNot)
{
    const test_support::ScratchFolder profile(L"duplicates");
    // A path without a macro lies in the executable's folder: "%USER%\" reaches it too when the
    // profile is that folder.
    CString moduleFolder = YCommon::GetModuleFolderPath();
    moduleFolder.TrimRight(L'\\');

    struct Case
    {
        const char* first;
        const char* second;
        bool duplicate;
        bool userIsModuleFolder = false;
    };
    const Case cases[] = {
        {"%USER%\\data2.bin", "%USER%\\data2.bin", true},
        {"%USER%\\data2.bin", "%USER%\\DATA2.BIN", true},
        {"%USER%\\data2.bin", "%user%\\Data2.Bin", true},
        {"%USER%\\data2.bin", "%USER%\\.\\data2.bin", true},
        {"%USER%\\data2.bin", "%USER%\\sub\\..\\data2.bin", true},
        {"%USER%\\sub\\data2.bin", "%USER%\\sub/data2.bin", true},
        {"%USER%\\sub\\data2.bin", "%USER%\\other\\..\\SUB\\.\\data2.bin", true},
        {"%YCOMMON%\\svc.exe", "%PROGRAM_FILES%\\TOLKA Rarar\\YCommon\\svc.exe", true},
        {"%SYSTEM32%\\probe.dll", "%WINDOWS%\\system32\\probe.dll", true},
        // Fonts keep only the last name of the path.
        {"%FONTS%\\a\\face.ttf", "%FONTS%\\b\\face.ttf", true},
        {"%USER%\\data2.bin", "data2.bin", true, true},
        {"%USER%\\data2.bin", "%USER%\\data2.bin2", false},
        {"%USER%\\data2.bin", "%USER%\\data 2.bin", false},
        {"%USER%\\data2.bin", "%USER%\\sub\\data2.bin", false},
        {"%USER%\\data2.bin", "%USER%\\sub\\..\\..\\data2.bin", false},
        {"%USER%\\data2.bin", "data2.bin", false},
        {"%USER%\\data2.bin", "%USER%data2.bin", false},
        {"%YCOMMON%\\svc.exe", "%PROGRAM_FILES%\\svc.exe", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.first) + " | " + c.second);
        const test_support::ScopedEnvironmentVariable profileFolder(
            L"USERPROFILE", c.userIsModuleFolder ? std::wstring(moduleFolder.GetString()) : profile.Path());
        const std::wstring found = FindDuplicateDestination(ManifestOf(c.first, c.second));
        if (c.duplicate)
        {
            const std::wstring first(c.first, c.first + strlen(c.first));
            const std::wstring second(c.second, c.second + strlen(c.second));
            EXPECT_TRUE(found == first || found == second) << test_support::Narrow(found);
        }
        else
        {
            EXPECT_EQ(found, L"");
        }
    }
}

} // namespace
