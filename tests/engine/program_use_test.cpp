/*
 * Checks that RegisterProgramUse writes the current time, as YYYY-MM-DD hh:mm:ss, into the YCommon
 * value named by ProgramUseValueName when that value is missing or empty, and keeps a value that
 * already has text. Each case deletes the value, sets its starting text, registers the program and
 * reads the value back, with "?" as the default.
 */
#include "ProgramUseRegistration.h"

#include "ProductRegistry.h"
#include "Registry.h"
#include "engine_test_registry.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{

TEST(ProgramUse, AMissingOrEmptyValueGetsTheTimeAndOneWithTextKeepsIt)
{
    const CString program = L"YauTestProduct";
    const CString valueName = L"Use_YauTestProduct";
    EXPECT_EQ(ProgramUseValueName(program), valueName);
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, valueName);

    struct Case
    {
        const char* name;
        const wchar_t* before; // null: no value
        bool keeps;
    };
    const Case cases[] = {
        {"missing", nullptr, false},
        {"empty", L"", false},
        {"with text", L"2020-01-02 03:04:05", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a missing value, so one case's write cannot leak into the next.
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, valueName);
        if (c.before != nullptr)
        {
            ASSERT_TRUE(YCommon::WriteRegistryString(REG_KEY_YCOMMON, valueName, c.before));
        }

        RegisterProgramUse(program);

        const CString after =
            YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, valueName, L"?");
        if (c.keeps)
        {
            EXPECT_EQ(after, c.before);
        }
        else
        {
            // Only the shape of the stamp is checked, since the current time cannot be predicted.
            EXPECT_TRUE(std::regex_match(std::string(CStringA(after).GetString()),
                                         std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
                << CStringA(after).GetString();
        }
    }
}

} // namespace
