/*
 * Records that a product uses YCommon as a timestamped value under the machine hive. The value is
 * written only when it holds no text, so the first recorded time survives later updates.
 */
#include "ProgramUseRegistration.h"

#include "ProcessLogger.h"
#include "ProductRegistry.h"
#include "Registry.h"
#include "TimePattern.h"

CString ProgramUseValueName(const CString& program)
{
    return L"Use_" + program;
}

void RegisterProgramUse(const CString& program)
{
    const CString valueName = ProgramUseValueName(program);
    if (!YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, valueName, CString()).IsEmpty())
        return;
    GetLogger().Info(std::string("Program is not registerd in YCommon"));
    YCommon::WriteRegistryString(REG_KEY_YCOMMON, valueName,
                                 YCommon::FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second", nullptr));
}
