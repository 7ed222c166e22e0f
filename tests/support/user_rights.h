#pragma once
// Puts in force, for its lifetime, a system table whose Administrators membership test says no:
// the process then counts as running with the user's own rights (under Wine every process is an
// administrator). Every other call stays the real one.
#include "SystemApi.h"

namespace test_support
{

class UserRightsOnly
{
public:
    UserRightsOnly() : m_api(WithoutAdministrators()), m_override(m_api) {}
    UserRightsOnly(const UserRightsOnly&) = delete;
    UserRightsOnly& operator=(const UserRightsOnly&) = delete;

private:
    static YCommon::SystemApi WithoutAdministrators()
    {
        YCommon::SystemApi api = YCommon::RealSystemApi();
        api.CheckTokenMembership = [](HANDLE, PSID, PBOOL member) -> BOOL {
            *member = FALSE;
            return TRUE;
        };
        return api;
    }

    const YCommon::SystemApi m_api;
    const YCommon::CSystemApiOverride m_override;
};

} // namespace test_support
