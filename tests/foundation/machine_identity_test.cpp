/*
 * Tests the machine-identity routine, which takes a folder and injected system callbacks for a
 * file's creation time, the physical drive number and a disk query, returns a 32-hex-digit
 * identity, and keeps the disk's model and serial number enciphered as Base64 in PCUniqueID.ini
 * under that folder. FakeDisk supplies those callbacks and counts disk queries, so each test can
 * tell whether a run trusted the stored value or asked the disk again. KeyFor rebuilds the cipher
 * key from the creation time, so tests can read the stored text and plant their own. The remaining
 * tests cover property parsing, live WMI queries, refusal to write through links, and child runs
 * of this test binary that use the user's real file and daily log.
 */
#include "MachineIdentity.h"

#include "CipherHelpers.h"
#include "Digest.h"
#include "IniFile.h"
#include "KnownFolders.h"

#include "child_process.h"
#include "daily_log.h"
#include "environment.h"
#include "ProcessLogger.h"

#include "file_bytes.h"
#include "file_links.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{

using test_support::ScratchFolder;

// Default creation time the fake reports; the stored value's key is derived from it, so tests that
// change it also change which key can decipher the file.
constexpr std::uint64_t CREATION_TIME = 0x01DA1234ABCD5678;
const char* const MD5_MODEL_X_SER1 = "9b9fc4b2dfbb2d09c5566a1a9d873c23"; // "Model X:SER1" in UTF-16LE
const char* const MD5_COLON_ONLY = "3eacad0b385675fba3bb62c217b39c77";   // ":"

// A disk that answers from a record, counting the questions.
struct FakeDisk
{
    // Returned only when the queried index equals its Index; any other index gets an empty
    // DiskDriveInfo.
    DiskDriveInfo answer;
    // Matches ModelXDisk's Index of 3, so the query finds the disk; a case setting -1 models a
    // path with no drive number.
    std::int32_t driveNumber = 3;
    // Starts at -2, which differs from both 3 and -1 as used by the cases, so the value shows
    // which index a query actually asked for.
    std::int32_t askedIndex = -2;
    // Tests compare this to 0, 1 or 2 to tell whether a run used the stored value or went to the
    // disk.
    int queries = 0;
    // Changed between runs to act as a re-created file, which gives the next run a different key.
    std::uint64_t creationTime = CREATION_TIME;

    // The lambdas capture this, so they keep pointing at the FakeDisk that built them; a copy made
    // afterwards would not see their counts.
    MachineIdentitySystem System()
    {
        MachineIdentitySystem system;
        system.fileCreationTime = [this](const CString&) { return creationTime; };
        system.physicalDriveNumber = [this](const CString&) { return driveNumber; };
        system.queryDiskDrive = [this](std::int32_t index) {
            ++queries;
            askedIndex = index;
            // WMI finds the disk only by its own number.
            return index == answer.Index ? answer : DiskDriveInfo();
        };
        return system;
    }
};

FakeDisk ModelXDisk()
{
    FakeDisk disk;
    disk.answer.Index = 3;
    disk.answer.Model = L"Model X";
    disk.answer.SerialNumber = L"SER1";
    return disk;
}

// The key that stored values are enciphered with: the creation FILETIME's bytes, least
// significant first, as upper-case hexadecimal key text.
YCommon::CipherKey KeyFor(std::uint64_t creationTime)
{
    // Example: creationTime 0x0102030405060708 yields bytes 08, 07, …, 01 in that order, giving
    // "0807060504030201".
    std::string hex;
    for (int n = 0; n < 8; ++n)
    {
        char pair[3];
        // A buffer of 3 holds two hex digits plus the terminator, and the mask keeps exactly one
        // byte per step.
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>((creationTime >> (8 * n)) & 0xFF));
        hex += pair;
    }
    return YCommon::CipherKey(hex.c_str());
}

CString StoredValue(const CString& folder)
{
    // Gives an empty string when the file, section or key is missing.
    return YCommon::ReadIniString(folder + L"\\PCUniqueID.ini", L"General", L"Value", L"");
}

CString StoredText(const CString& folder, std::uint64_t creationTime)
{
    YCommon::CipherKey key = KeyFor(creationTime);
    // Deciphers with the key for the creation time given; passing another time gives another key,
    // so the text will not match.
    return YCommon::DecryptBase64String(&key, StoredValue(folder));
}

CString IdentityText(const wchar_t* model, const wchar_t* serial)
{
    // The exact layout, with CRLF and tab, that a fresh run is expected to store; reading accepts
    // other spacing, as a later test shows.
    return CString(L"<DiskDrive>\r\n\t<Model>") + model + L"</Model>\r\n\t<SerialNumber>" + serial +
           L"</SerialNumber>\r\n</DiskDrive>";
}

void StoreText(const CString& folder, std::uint64_t creationTime, const CString& text)
{
    YCommon::CipherKey key = KeyFor(creationTime);
    // The length is doubled to give a byte count for the UTF-16 text.
    const CString value = YCommon::EncryptStringToBase64(&key, text.GetString(), text.GetLength() * 2);
    ASSERT_TRUE(YCommon::WriteIniString(folder + L"\\PCUniqueID.ini", L"General", L"Value", value));
}

TEST(MachineIdentity, FirstRunWritesTheFileAndLaterRunsReadIt)
{
    const ScratchFolder scratch(L"first");
    // The folder and its parent do not exist yet, so the first run must create both before
    // writing.
    const CString folder = (scratch / L"missing\\YCommon").c_str();
    FakeDisk disk = ModelXDisk();

    EXPECT_STREQ(ComputeMachineId(folder, disk.System()), CString(MD5_MODEL_X_SER1));
    EXPECT_EQ(disk.queries, 1);
    EXPECT_EQ(disk.askedIndex, 3);

    const std::string bytes = test_support::ReadFileBytes((folder + L"\\PCUniqueID.ini").GetString());
    ASSERT_GE(bytes.size(), 2u);
    // The file starts with the UTF-16LE byte-order mark.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The stored value must be Base64 with at most two padding characters.
    EXPECT_TRUE(
        std::regex_match(std::string(CStringA(StoredValue(folder))), std::regex("[A-Za-z0-9+/]+={0,2}")));
    EXPECT_STREQ(StoredText(folder, CREATION_TIME), IdentityText(L"Model X", L"SER1"));

    EXPECT_STREQ(ComputeMachineId(folder, disk.System()), CString(MD5_MODEL_X_SER1));
    EXPECT_EQ(disk.queries, 1) << "a readable value needs no disk query";
}

TEST(MachineIdentity, UnreadableValueIsQueriedAgainAndRewrittenWithTheSameIdentity)
{
    struct Damage
    {
        const wchar_t* name;
        const wchar_t* value; // written over the stored value; "NULL" removes the key
        std::uint64_t laterCreationTime;
    };
    const Damage damages[] = {
        {L"deleted", L"NULL", CREATION_TIME},
        {L"not Base64", L"#not base64#", CREATION_TIME},
        {L"cut short", L"QUJD", CREATION_TIME},
        {L"file re-created", nullptr, CREATION_TIME + 10000000},
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.name);
        const ScratchFolder scratch(L"damaged");
        const CString folder = scratch.Path().c_str();
        FakeDisk disk = ModelXDisk();
        ComputeMachineId(folder, disk.System());
        if (damage.value != nullptr)
        {
            ASSERT_TRUE(
                YCommon::WriteIniString(folder + L"\\PCUniqueID.ini", L"General", L"Value", damage.value));
        }
        disk.creationTime = damage.laterCreationTime;

        EXPECT_STREQ(ComputeMachineId(folder, disk.System()), CString(MD5_MODEL_X_SER1));
        // One query comes from the first run and one because the damaged value could not be used.
        EXPECT_EQ(disk.queries, 2);
        // The rewritten value must decipher with the key of the later creation time.
        EXPECT_STREQ(StoredText(folder, damage.laterCreationTime), IdentityText(L"Model X", L"SER1"));
    }
}

TEST(MachineIdentity, StoredModelWithoutSerialNumberCountsAsMissing)
{
    const ScratchFolder scratch(L"half");
    const CString folder = scratch.Path().c_str();
    FakeDisk disk = ModelXDisk();
    // Stored text that has a model but an empty serial number forces a disk query instead of being
    // used.
    StoreText(folder, CREATION_TIME, IdentityText(L"Old Model", L""));
    EXPECT_STREQ(ComputeMachineId(folder, disk.System()), CString(MD5_MODEL_X_SER1));
    EXPECT_EQ(disk.queries, 1);
}

TEST(MachineIdentity, StoredValueWithOtherWhiteSpaceBetweenTagsIsRead)
{
    const ScratchFolder scratch(L"spacing");
    const CString folder = scratch.Path().c_str();
    FakeDisk disk = ModelXDisk();
    StoreText(folder, CREATION_TIME,
              L"<DiskDrive><Model>Model X</Model> <SerialNumber>SER1</SerialNumber></DiskDrive>");
    EXPECT_STREQ(ComputeMachineId(folder, disk.System()), CString(MD5_MODEL_X_SER1));
    // Zero queries: text with no line breaks and a space between tags is still accepted.
    EXPECT_EQ(disk.queries, 0);
}

// The identity file lies in the user's folder: a link planted under its name, or in place of its
// folder or a folder above, is neither created nor written through. The identity is still made,
// and the file is named for the log.
TEST(MachineIdentity, PlantedLinksAreNotWrittenThrough)
{
    struct Case
    {
        const char* what;
        const wchar_t* folder; // of the identity file, below the scratch folder
        const wchar_t* link;
        const wchar_t* target;
        bool isFolder;
    };
    const Case cases[] = {
        {"a link under the file's name", L"YCommon", L"YCommon\\PCUniqueID.ini", L"outside\\victim.ini", false},
        {"the folder is a link", L"YCommon", L"YCommon", L"outside", true},
        {"a folder above it is a link", L"Local\\YCommon", L"Local", L"outside", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScratchFolder scratch(L"identity-links");
        ASSERT_TRUE(::CreateDirectoryW((scratch / L"outside").c_str(), nullptr));
        ASSERT_TRUE(test_support::WriteFileBytes(scratch / L"outside\\victim.ini", "keep"));
        // A file link needs its parent folder to exist, while a folder link takes the place of the
        // folder itself.
        if (!c.isFolder)
        {
            ASSERT_TRUE(::CreateDirectoryW((scratch / c.folder).c_str(), nullptr));
        }
        const test_support::PlantedLink planted(scratch / c.link, scratch / c.target, c.isFolder);
        ASSERT_TRUE(planted.Made());
        const CString folder = (scratch / c.folder).c_str();
        FakeDisk disk = ModelXDisk();

        CString refused;
        // The third argument receives the path that was refused.
        EXPECT_STREQ(ComputeMachineId(folder, disk.System(), &refused), CString(MD5_MODEL_X_SER1));
        EXPECT_EQ(disk.queries, 1);
        // The refused path names the ini file even when the link sits in place of a folder higher
        // up.
        EXPECT_STREQ(refused, folder + L"\\PCUniqueID.ini");
        // The link target gains no files and keeps its bytes.
        EXPECT_EQ(test_support::FolderEntries(scratch / L"outside"), std::vector<std::wstring>{L"victim.ini"});
        EXPECT_EQ(test_support::ReadFileBytes(scratch / L"outside\\victim.ini"), "keep");
    }
    // A plain folder reports nothing.
    const ScratchFolder scratch(L"identity-plain");
    // Preset to non-empty text so the test can see that the routine clears it.
    CString refused = L"not yet";
    FakeDisk disk = ModelXDisk();
    ComputeMachineId(scratch.Path().c_str(), disk.System(), &refused);
    EXPECT_TRUE(refused.IsEmpty());
}

TEST(MachineIdentity, DiskAnswersShapeTheIdentity)
{
    struct Case
    {
        const wchar_t* name;
        std::int32_t index;
        const wchar_t* model;
        const wchar_t* serial;
        std::int32_t driveNumber;
        const char* md5;
        const wchar_t* storedModel;
        const wchar_t* storedSerial;
    };
    const Case cases[] = {
        {L"no serial number", 3, L"Model X", L"", 3, "480ed5b8ae019d9755a0048991ad95c8", L"Model X",
         L"No SerialNumber"},
        {L"neither", 3, L"", L"", 3, "d8d2f741478075ef578210b8db663bb3", L"No Model", L"No SerialNumber"},
        {L"no disk found", -1, L"Model X", L"SER1", 3, MD5_COLON_ONLY, L"", L""},
        {L"no drive number", 3, L"Model X", L"SER1", -1, MD5_COLON_ONLY, L"", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ScratchFolder scratch(L"answers");
        const CString folder = scratch.Path().c_str();
        FakeDisk disk;
        disk.answer.Index = c.index;
        disk.answer.Model = c.model;
        disk.answer.SerialNumber = c.serial;
        disk.driveNumber = c.driveNumber;
        EXPECT_STREQ(ComputeMachineId(folder, disk.System()), CString(c.md5));
        // When the disk gives empty fields, "No Model" or "No SerialNumber" is stored in their
        // place; with no disk or no drive number, both stored fields are empty.
        EXPECT_STREQ(StoredText(folder, CREATION_TIME), IdentityText(c.storedModel, c.storedSerial));
        ComputeMachineId(folder, disk.System());
        // An empty model and serial number are never taken from the file: WMI is asked again.
        EXPECT_EQ(disk.queries, c.storedModel[0] != L'\0' ? 1 : 2);
    }
}

TEST(DiskDriveProperty, TakesValuesOfTheExpectedTypeOnly)
{
    struct Case
    {
        const wchar_t* name;
        VARTYPE type;
        const wchar_t* text;
        LONG number;
    };
    // The cases are applied in order to one record, so each ignored entry must leave the value set
    // before it: Index stays 7 after the text "9", Size keeps the text value after VT_I4 5, and
    // Caption changes nothing.
    const Case cases[] = {
        {L"Index", VT_I4, nullptr, 7},
        {L"Index", VT_BSTR, L"9", 0}, // ignored: not a 32-bit integer
        {L"Model", VT_BSTR, L" \t Wine Disk Drive \r\n", 0},
        {L"SerialNumber", VT_BSTR, L"  S3Z9NB0K  ", 0},
        {L"SerialNumber", VT_NULL, nullptr, 0}, // ignored
        {L"DeviceID", VT_BSTR, L"\\\\.\\PHYSICALDRIVE0", 0},
        {L"PNPDeviceID", VT_BSTR, L"SCSI\\DISK&VEN_WINE", 0},
        {L"InterfaceType", VT_BSTR, L"IDE ", 0},
        {L"Size", VT_BSTR, L"512110190592", 0},
        {L"Size", VT_I4, nullptr, 5}, // ignored: WMI gives 64-bit numbers as text
        {L"Caption", VT_BSTR, L"ignored", 0},
    };
    DiskDriveInfo info;
    for (const Case& c : cases)
    {
        VARIANT value;
        ::VariantInit(&value);
        // Only the type tag is set for VT_NULL; the payload stays as VariantInit left it.
        V_VT(&value) = c.type;
        if (c.type == VT_BSTR)
            V_BSTR(&value) = ::SysAllocString(c.text);
        else if (c.type == VT_I4)
            V_I4(&value) = c.number;
        YCommon::SetDiskDriveProperty(info, c.name, value);
        ::VariantClear(&value);
    }
    EXPECT_EQ(info.Index, 7);
    // Model, SerialNumber and InterfaceType are trimmed of leading and trailing spaces, tabs and
    // line breaks.
    EXPECT_STREQ(info.Model, L"Wine Disk Drive");
    EXPECT_STREQ(info.SerialNumber, L"S3Z9NB0K");
    EXPECT_STREQ(info.DeviceID, L"\\\\.\\PHYSICALDRIVE0");
    EXPECT_STREQ(info.PNPDeviceID, L"SCSI\\DISK&VEN_WINE");
    EXPECT_STREQ(info.InterfaceType, L"IDE");
    EXPECT_EQ(info.Size, 512110190592);
}

// Runs against the machine's real WMI for the drive holding the local app-data folder; two queries
// must agree, and index -1 yields an empty record.
TEST(DiskDrive, RealQueryAnswersEveryTime)
{
    const std::int32_t drive = YCommon::GetPhysicalDriveNumber(YCommon::GetLocalAppDataPath());
    const DiskDriveInfo first = YCommon::QueryDiskDrive(drive);
    const DiskDriveInfo second = YCommon::QueryDiskDrive(drive);
    EXPECT_NE(first.Index, -1);
    EXPECT_FALSE(first.Model.IsEmpty());
    EXPECT_EQ(second.Index, first.Index);
    EXPECT_STREQ(second.Model, first.Model);
    EXPECT_STREQ(second.SerialNumber, first.SerialNumber);
    EXPECT_EQ(YCommon::QueryDiskDrive(-1).Index, -1);
}

TEST(DiskDrive, SecuritySetEarlierStillLetsTheQueryRun)
{
    // Wine's CoInitializeSecurity says yes to every call, so the answers of a process whose
    // security was already set are played here; the WMI query itself is real.
    const std::int32_t drive = YCommon::GetPhysicalDriveNumber(YCommon::GetLocalAppDataPath());
    // The second argument supplies the result of setting COM security: RPC_E_TOO_LATE must still
    // let the query run, while E_ACCESSDENIED yields the empty record.
    const DiskDriveInfo tooLate = YCommon::QueryDiskDrive(drive, [] { return RPC_E_TOO_LATE; });
    EXPECT_EQ(tooLate.Index, drive);
    EXPECT_FALSE(tooLate.Model.IsEmpty());
    const DiskDriveInfo refused = YCommon::QueryDiskDrive(drive, [] { return E_ACCESSDENIED; });
    EXPECT_EQ(refused.Index, -1);
    EXPECT_TRUE(refused.Model.IsEmpty());
}

TEST(DiskDrive, PathWithoutDriveLetterHasNoDriveNumber)
{
    // Both a UNC path and a relative path lack a drive letter, so they get -1.
    EXPECT_EQ(YCommon::GetPhysicalDriveNumber(L"\\\\server\\share\\PCUniqueID.ini"), -1);
    EXPECT_EQ(YCommon::GetPhysicalDriveNumber(L"relative\\PCUniqueID.ini"), -1);
}

// Run as a child: writes this process's machine identity to the file that the parent names.
TEST(MachineIdentityChild, DISABLED_WriteMachineId)
{
    // Disabled, so it runs only when named explicitly, as StartSelf does; the parent passes the
    // output path through this variable.
    const std::wstring out = test_support::EnvironmentVariable(L"YAU_MACHINE_ID_OUT");
    ASSERT_FALSE(out.empty());
    ASSERT_TRUE(test_support::WriteFileBytes(out, std::string(CStringA(GetMachineId())))) << ::GetLastError();
}

std::string MachineIdOfChildRun(const std::wstring& out)
{
    ::DeleteFileW(out.c_str());
    test_support::ChildProcess child =
        test_support::StartSelf(L"MachineIdentityChild.DISABLED_WriteMachineId", L"YAU_MACHINE_ID_OUT", out);
    EXPECT_TRUE(child.Started());
    // Waits up to 120000 ms, that is two minutes, for the child to end with code 0.
    EXPECT_EQ(child.Finish(120000), test_support::ChildResult::EndedWith(0));
    return test_support::ReadFileBytes(out);
}

TEST(MachineIdentityChild, DISABLED_LogOneLine)
{
    // Writes one log line carrying the parent's mark, so the parent can find this child's output
    // in the log.
    GetLogger().Info(CString(L"identity child ") + test_support::EnvironmentVariable(L"YAU_IDENTITY_CHILD").c_str());
}

// The real identity file, with a link planted under its name: the launcher's first log lines tell
// of it, and the file the link leads to keeps its bytes.
TEST(MachineIdentity, LinkUnderTheRealFileNameIsLoggedOnceTheLogIsUp)
{
    const ScratchFolder scratch(L"identity-real");
    const std::wstring victim = scratch / L"victim.ini";
    ASSERT_TRUE(test_support::WriteFileBytes(victim, "keep"));
    // The user's real identity file, which child runs of this binary also use.
    const std::wstring ini = YCommon::GetLocalAppDataPath(L"YCommon\\PCUniqueID.ini").GetString();
    const std::wstring aside = scratch / L"PCUniqueID.ini";
    // The prefix's own file waits aside and comes back whatever happens.
    struct PutBack
    {
        std::wstring from, to;
        // Records whether the move succeeded; when there was no file to move, nothing is put back.
        // Copy-allowed lets the move cross volumes, and replace-existing makes the put-back win
        // over any file left at the path.
        bool moved;
        ~PutBack()
        {
            if (moved)
                ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
        }
    } putBack{aside, ini, ::MoveFileExW(ini.c_str(), aside.c_str(), MOVEFILE_COPY_ALLOWED) != FALSE};
    {
        const test_support::PlantedLink planted(ini, victim, false);
        ASSERT_TRUE(planted.Made());
        // Made before the child starts, so only lines written after it count.
        const test_support::DailyLogTail log;
        // The tick count makes the child's line unique to this run.
        const std::wstring mark = std::to_wstring(::GetTickCount64());

        test_support::ChildProcess child =
            test_support::StartSelf(L"MachineIdentityChild.DISABLED_LogOneLine", L"YAU_IDENTITY_CHILD", mark);
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Finish(120000), test_support::ChildResult::EndedWith(0));

        const std::string added = log.Text();
        // The child must log the refused path; the message is matched verbatim, so changing it
        // means changing this test.
        EXPECT_NE(added.find("Machine identity file is reached through a link, not written: " +
                             std::string(CStringA(ini.c_str()).GetString())),
                  std::string::npos)
            << added;
        EXPECT_NE(added.find("identity child " + std::string(CStringA(mark.c_str()).GetString())), std::string::npos);
        EXPECT_EQ(test_support::ReadFileBytes(victim), "keep");
    }
}

// Three child runs against the real file must give one identity, including a run after the stored
// value was overwritten with text that cannot be deciphered.
TEST(MachineIdentity, RealRunsAgreeAndRepairADamagedValue)
{
    const ScratchFolder scratch(L"runs");
    const std::wstring out = scratch / L"id.txt";
    const CString ini = YCommon::GetLocalAppDataPath(L"YCommon\\PCUniqueID.ini");

    const std::string first = MachineIdOfChildRun(out);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    EXPECT_NE(first, MD5_COLON_ONLY) << "WMI gave no disk";
    EXPECT_EQ(MachineIdOfChildRun(out), first);

    ASSERT_TRUE(YCommon::WriteIniString(ini, L"General", L"Value", L"damaged"));
    EXPECT_EQ(MachineIdOfChildRun(out), first);
    const CString repaired = YCommon::ReadIniString(ini, L"General", L"Value", L"");
    EXPECT_FALSE(repaired.IsEmpty());
    // The repaired value replaces the damaged text, and the file keeps its UTF-16LE byte-order
    // mark.
    EXPECT_STRNE(repaired, L"damaged");
    EXPECT_EQ(test_support::ReadFileBytes(ini.GetString()).substr(0, 2), "\xFF\xFE");
}

} // namespace
