#include "UserSetFolders.h"

#include "LongPaths.h"
#include "RecordedProfiles.h"
#include "SystemApi.h"
#include "UserSession.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace YCommon
{
namespace
{

// What the process's token says for these decisions.
struct ProcessRights
{
    bool moreRightsThanUser = false;
    bool localSystem = false;
    std::vector<BYTE> user; // empty when the token cannot be asked
};

// The token's identity and its modification stamp: a token whose user or groups are otherwise,
// or that was changed since, has others. One question, where the membership test and the user
// take five or six round trips to the system each (under Wine about 0.3 ms together).
bool ReadTokenStamp(const SystemApi& api, LUID& id, LUID& modified)
{
    TOKEN_STATISTICS statistics{};
    DWORD needed = 0;
    if (!api.GetTokenInformation(::GetCurrentProcessToken(), TokenStatistics, &statistics, sizeof statistics,
                                 &needed))
    {
        // Before Windows 8 the process's token has no pseudo handle.
        CApiToken token;
        if (!api.OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
            !api.GetTokenInformation(token.Get(), TokenStatistics, &statistics, sizeof statistics, &needed))
            return false;
    }
    id = statistics.TokenId;
    modified = statistics.ModifiedId;
    return true;
}

// Whether the calling thread acts with a token of its own (as someone else).
bool ThreadActsAsSomeoneElse(const SystemApi& api)
{
    CApiToken token;
    return api.OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive()) != FALSE;
}

bool SameLuid(const LUID& a, const LUID& b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// The process's rights, asked of its token again only when the token's stamp differs from the
// last one's (or the table in force was replaced). The membership test asks the thread's token:
// an answer given while the thread acts as someone else is not kept for the process.
ProcessRights ReadProcessRights()
{
    static std::mutex lock;
    static bool known = false;
    static unsigned knownGeneration = 0;
    static LUID knownId{}, knownModified{};
    static ProcessRights knownRights;

    const SystemApi& api = CurrentSystemApi();
    const unsigned generation = SystemApiGeneration();
    LUID id{}, modified{};
    const bool stamped = ReadTokenStamp(api, id, modified);
    if (stamped)
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (known && knownGeneration == generation && SameLuid(knownId, id) &&
            SameLuid(knownModified, modified))
            return knownRights;
    }
    ProcessRights rights;
    rights.user = ProcessUserSid(api, ::GetCurrentProcess());
    rights.localSystem =
        !rights.user.empty() && ::IsWellKnownSid(rights.user.data(), WinLocalSystemSid) != FALSE;
    // A token that cannot be asked counts as LocalSystem's.
    rights.moreRightsThanUser = IsUserAdmin() || rights.localSystem || rights.user.empty();
    if (stamped && !ThreadActsAsSomeoneElse(api))
    {
        const std::lock_guard<std::mutex> guard(lock);
        known = true;
        knownGeneration = generation;
        knownId = id;
        knownModified = modified;
        knownRights = rights;
    }
    return rights;
}

// A profile the folder may lie in: the account, its profile as recorded, and whether the folder
// must be that profile folder itself.
struct Anchor
{
    std::vector<BYTE> user;
    RecordedProfileValue recorded;
    bool itselfOnly = false;

    bool operator==(const Anchor&) const = default;
};

Anchor AnchorOf(std::vector<BYTE> user, bool itselfOnly)
{
    Anchor anchor;
    if (!user.empty())
        anchor.recorded = ReadRecordedProfileValue(user.data());
    anchor.user = std::move(user);
    anchor.itselfOnly = itselfOnly;
    return anchor;
}

UserSetFolder Decide(const CString& folder, const std::vector<Anchor>& anchors)
{
    UserSetFolder taken;
    taken.folder = folder;
    std::vector<CString> profiles;
    for (const Anchor& anchor : anchors)
    {
        const CString profile =
            anchor.user.empty() ? CString() : CString(ExpandRecordedProfile(anchor.recorded).c_str());
        if (profile.IsEmpty())
            continue;
        if (IsPathWithinFolder(folder, profile) &&
            (!anchor.itselfOnly || IsPathWithinFolder(profile, folder)))
            return taken;
        if (std::none_of(profiles.begin(), profiles.end(),
                         [&](const CString& named) { return named.CompareNoCase(profile) == 0; }))
            profiles.push_back(profile);
    }
    taken.refusedFolder = folder;
    for (const CString& profile : profiles)
        taken.profileFolder += (taken.profileFolder.IsEmpty() ? L"" : L" or ") + profile;
    taken.folder.Empty();
    return taken;
}

// Every input of a decision: the same inputs give the same decision for the whole run, and a
// manifest asks with the same ones at each of its thousands of user-folder paths (a decision
// reads the folders' long forms and expands the recorded profiles).
struct DecisionInputs
{
    unsigned generation = 0;
    std::wstring folder;
    std::vector<Anchor> anchors;

    bool operator==(const DecisionInputs&) const = default;
};

// Decisions kept: a run asks with a few sets of inputs at most.
constexpr size_t kMaxKeptDecisions = 16;

UserSetFolder DecideOnce(const CString& folder, std::vector<Anchor> anchors)
{
    static std::mutex lock;
    static std::vector<std::pair<DecisionInputs, UserSetFolder>> decisions;

    DecisionInputs inputs{SystemApiGeneration(),
                          std::wstring(folder.GetString(), static_cast<size_t>(folder.GetLength())),
                          std::move(anchors)};
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (const auto& [known, decision] : decisions)
            if (known == inputs)
                return decision;
    }
    UserSetFolder decision = Decide(folder, inputs.anchors);
    const std::lock_guard<std::mutex> guard(lock);
    if (decisions.size() >= kMaxKeptDecisions)
        decisions.erase(decisions.begin());
    decisions.emplace_back(std::move(inputs), decision);
    return decision;
}

} // namespace

UserSetFolder TakeUserSetFolder(const CString& folder, const std::vector<std::vector<BYTE>>& users)
{
    if (folder.IsEmpty() || !ReadProcessRights().moreRightsThanUser)
    {
        UserSetFolder taken;
        taken.folder = folder;
        return taken;
    }
    std::vector<Anchor> anchors;
    for (const std::vector<BYTE>& user : users)
        anchors.push_back(AnchorOf(user, false));
    return DecideOnce(folder, std::move(anchors));
}

UserSetFolder TakeEnvironmentProfileFolder(const CString& folder)
{
    ProcessRights rights = ReadProcessRights();
    if (folder.IsEmpty() || !rights.moreRightsThanUser)
    {
        UserSetFolder taken;
        taken.folder = folder;
        return taken;
    }
    std::vector<Anchor> anchors;
    anchors.push_back(AnchorOf(std::move(rights.user), rights.localSystem));
    anchors.push_back(AnchorOf(LoggedOnUserSid(CurrentSystemApi()), false));
    return DecideOnce(folder, std::move(anchors));
}

CString DescribeRefusal(const UserSetFolder& refused)
{
    return refused.refusedFolder + L" (profile folder: " +
           (refused.profileFolder.IsEmpty() ? CString(L"none recorded") : refused.profileFolder) + L")";
}

} // namespace YCommon
