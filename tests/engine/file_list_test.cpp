/*
 * Tests BuiltinUpdater::ProcessFileList together with the font table helpers FontValueName and
 * EnterFontInTable. The fixture points USERPROFILE at a scratch folder so that "%USER%\" entries
 * land there, puts each entry's bytes in a download cache, and records progress reports in
 * g_progress through the engine's postProgress hook. The tests check install order, progress
 * percentages, each entry's pre and post commands, and rollback on cancel. They also check the
 * admin requirement, refused destinations and font registration. Registry and system calls are
 * swapped in through CInstallSystemApiOverride where a failure must be forced.
 */
#include "BuiltinUpdater.h"
#include "FontTable.h"
#include "InstallFileNames.h"
#include "InstallSystemApi.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "child_process.h"
#include "daily_log.h"
#include "exception_text.h"
#include "path_checks.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using test_support::ReadFileBytes;

// postProgress takes a plain function, so reports reach the test through this global; the fixture
// clears it before each test.
std::vector<std::pair<int, std::wstring>> g_progress;

bool RecordProgress(HWND, int percent, const wchar_t* text)
{
    // A null text is recorded as an empty string so later comparisons need no null check.
    g_progress.emplace_back(percent, text != nullptr ? text : L"");
    return true;
}

// Files of the test's own under "%USER%\", progress recorded, a cancel event not set.
class FileListTest : public testing::Test
{
protected:
    // Members are built in declaration order, and m_updater is declared after m_cancel and
    // m_cache, so both are ready when the updater is made; moving it earlier would hand it an
    // invalid handle and cache name.
    FileListTest()
        : m_cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_updater(m_cancel.get(), nullptr, m_cache.Name())
    {
        g_progress.clear();
        GetEngineContext().postProgress = RecordProgress;
    }

    // The entry's hash is whatever the cache returns for the bytes, and its size is the byte
    // count, so the entry always matches its cached download.
    kovex::_FileInfoFile PlainEntry(const std::wstring& name, const std::string& bytes,
                                    const std::wstring& type = std::wstring())
    {
        return install_test::Entry(L"%USER%\\" + name, m_cache.Add(bytes),
                                   static_cast<std::int64_t>(bytes.size()), type);
    }

    test_support::ScratchFolder m_scratch{L"filelist"};
    // Built after m_scratch, whose path it needs, and undone when the test ends.
    test_support::ScopedEnvironmentVariable m_profile{L"USERPROFILE", m_scratch.Path()};
    install_test::ContextScope m_context{true};
    install_test::DownloadCache m_cache;
    install_test::PendingRenamesGuard m_pending;
    test_support::UniqueHandle m_cancel;
    kovex::FileInfo m_manifest;
    BuiltinUpdater m_updater;
};

// An empty list returns 1, reports no progress and needs no admin rights, yet it still clears the
// earlier list of installed files.
TEST_F(FileListTest, EmptyListNeedsNothing)
{
    GetEngineContext().bAdmin = false;
    m_updater.m_installedFiles = {install_test::Entry(L"earlier", L"h", 1)};
    std::vector<kovex::_FileInfoFile> files;
    EXPECT_EQ(m_updater.ProcessFileList(m_manifest, files), 1);
    EXPECT_TRUE(g_progress.empty());
    EXPECT_TRUE(m_updater.m_installedFiles.empty());
}

TEST_F(FileListTest, EntriesGoInWithProgressAndTheirOwnCommandsAroundThem)
{
    const std::wstring marker = m_scratch / L"order.txt";
    std::vector<kovex::_FileInfoFile> files = {PlainEntry(L"one.bin", "first"),
                                               PlainEntry(L"two.bin", "second", L"font")};
    // The post-command sees the file in place; the pre-command does not yet.
    files[0].pre_cmd = L"if not exist \"" + (m_scratch / L"one.bin") + L"\" echo pre>>\"" + marker + L"\"";
    files[0].post_cmd = L"if exist \"" + (m_scratch / L"one.bin") + L"\" echo post>>\"" + marker + L"\"";
    const test_support::DailyLogTail log;

    EXPECT_EQ(m_updater.ProcessFileList(m_manifest, files), 0);

    EXPECT_EQ(ReadFileBytes(m_scratch / L"one.bin"), "first");
    EXPECT_EQ(ReadFileBytes(m_scratch / L"two.bin"), "second");
    // echo with >> ends each line with CR LF.
    EXPECT_EQ(ReadFileBytes(marker), "pre\r\npost\r\n");
    ASSERT_EQ(g_progress.size(), 2u);
    // With two entries the reports are 50 then 75, and each report carries the expanded
    // destination path.
    EXPECT_EQ(g_progress[0], std::make_pair(50, m_scratch / L"one.bin"));
    EXPECT_EQ(g_progress[1], std::make_pair(75, m_scratch / L"two.bin"));
    ASSERT_EQ(m_updater.m_installedFiles.size(), 2u);
    EXPECT_EQ(m_updater.m_installedFiles[1].path, L"%USER%\\two.bin");
    EXPECT_TRUE(log.Contains("Pre command - if not exist")) << log.Text();
    EXPECT_TRUE(log.Contains("Post command - if exist")) << log.Text();
    EXPECT_TRUE(log.Contains("Move program file - %USER%\\two.bin")) << "a lower-case type is a plain file";
}

// A captureless lambda converts to postProgress's function type but cannot capture m_cancel, so
// the event reaches it through this global; it is set at the third report, not the second.
HANDLE g_cancelOnSecondReport = nullptr;

TEST_F(FileListTest, CancelBeforeAnEntryStopsTheList)
{
    // The user cancels while the third entry's progress is shown.
    g_cancelOnSecondReport = m_cancel.get();
    GetEngineContext().postProgress = [](HWND, int percent, const wchar_t* text) {
        g_progress.emplace_back(percent, text != nullptr ? text : L"");
        if (g_progress.size() == 3)
            ::SetEvent(g_cancelOnSecondReport);
        return true;
    };
    // one.bin exists before the list, while fresh.bin and three.bin do not, so rollback must
    // restore one and delete the others.
    ASSERT_TRUE(test_support::WriteFileBytes(m_scratch / L"one.bin", "old one"));
    std::vector<kovex::_FileInfoFile> files = {PlainEntry(L"one.bin", "first"),
                                               PlainEntry(L"fresh.bin", "second"),
                                               PlainEntry(L"three.bin", "third")};

    EXPECT_THROW(m_updater.ProcessFileList(m_manifest, files), AutoUpdateCancelJobException);
    // The entries already installed are taken back: the list leaves what was there before it,
    // not a part of the new version.
    EXPECT_EQ(ReadFileBytes(m_scratch / L"one.bin"), "old one");
    EXPECT_FALSE(test_support::Exists(m_scratch / L"fresh.bin")) << "it was not there before the list";
    EXPECT_FALSE(test_support::Exists(m_scratch / L"three.bin"));
    EXPECT_FALSE(test_support::Exists(m_scratch / L"one.bin.rollback")) << "the kept copy is not left behind";
    EXPECT_EQ(g_progress.size(), 3u);
    EXPECT_TRUE(m_updater.m_installedFiles.empty()) << "the list is kept only when the loop finished";
}

// A read-only file refuses deletion, and so does a copy of it: neither the list's end nor its
// roll-back may leave such a copy behind.
TEST_F(FileListTest, ReadOnlyFilesLeaveNoCopyBehind)
{
    struct Case
    {
        const char* name;
        bool cancelled;
        std::string expected;
    };
    const Case cases[] = {{"list ends", false, "first"}, {"list stops", true, "old one"}};
    for (const Case& c : cases)
    {
        const std::wstring target = m_scratch / L"one.bin";
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(test_support::WriteFileBytes(target, "old one"));
        ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        // With true the cancel comes at the second report; with false it is built with 0.
        const install_test::CancelAtReport cancel(c.cancelled ? 2 : 0);
        // A fresh updater per case, bound to that case's cancel event.
        BuiltinUpdater updater(cancel.Event(), nullptr, m_cache.Name());
        std::vector<kovex::_FileInfoFile> files = {PlainEntry(L"one.bin", "first"),
                                                   PlainEntry(L"two.bin", "second")};

        if (c.cancelled)
            EXPECT_THROW(updater.ProcessFileList(m_manifest, files), AutoUpdateCancelJobException) << c.name;
        else
            EXPECT_EQ(updater.ProcessFileList(m_manifest, files), 0) << c.name;

        EXPECT_EQ(ReadFileBytes(target), c.expected) << c.name;
        EXPECT_FALSE(test_support::Exists(target + L".rollback")) << c.name;
        // Whether the list ends or is rolled back, the install journal is gone afterwards.
        EXPECT_FALSE(test_support::Exists(InstallJournalPath().GetString())) << c.name;
    }
}

TEST_F(FileListTest, NonEmptyListsAndEntryStepsNeedAdministratorRights)
{
    // With rights removed, a list with entries fails with this message before any file is written.
    GetEngineContext().bAdmin = false;
    std::vector<kovex::_FileInfoFile> files = {PlainEntry(L"one.bin", "first")};
    EXPECT_EQ(test_support::MessageOf([&] { m_updater.ProcessFileList(m_manifest, files); }),
              "Update file list need admin");
    EXPECT_FALSE(test_support::Exists(m_scratch / L"one.bin"));
}

// The font of our own, generated for the run, with a family that no installed font has.
const wchar_t* const TEST_FONT = L"yau_install_test_face.ttf";
// The family the probe looks up; the font test requires that it is unknown before the install.
const wchar_t* const TEST_FAMILY = L"Yau Install Test Face";

bool FamilyKnownToANewProcess()
{
    // Runs the probe in a new process so the answer reflects what a process started after the
    // install sees; the probe's output is thrown away.
    test_support::ChildProcess probe(L"\"" + test_support::FixturePath(L"font_probe.exe") + L"\" \"" +
                                         TEST_FAMILY + L"\"",
                                     test_support::ChildOutput::Discarded);
    // True only when the probe exits with 0 within 30 s; a timeout counts as unknown.
    return probe.Finish(30000) == test_support::ChildResult::EndedWith(0);
}

// Removes the test font from the font table and the Fonts folder.
struct FontCleanup
{
    // The expanded path in the Fonts folder; the destructor also removes a ".temp" file beside it.
    std::wstring fontFile;
    ~FontCleanup()
    {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                             L"yau_install_test_face (TrueType)");
        ::DeleteFileW(fontFile.c_str());
        ::DeleteFileW((fontFile + L".temp").c_str());
    }
};

// A destination with a control character names no file, and its text in the journal could end a
// record and plant another (such as a whole entry for a file of the system's); one with an unpaired
// surrogate would be journaled as U+FFFD, and a repair would act on another name. Its step fails
// before anything is written or run for it; the list goes back as after any failed step.
TEST_F(FileListTest, DestinationTheJournalCannotNameFailsItsStepBeforeAnythingIsWritten)
{
    // The second entry's pre-command would write this marker, so its absence shows the bad step
    // failed before its command ran.
    const std::wstring marker = m_scratch / L"pre-command-ran.txt";
    const wchar_t* const names[] = {
        L"tab\there.bin",
        L"line\nfile\tC:\\Windows\\victim.dll\t\t\tabc\tP\t\tx\nbreak.bin",
        L"return\r.bin",
        L"bell\a.bin",
        L"unpaired high \xD800.bin",
        L"unpaired low \xDC00.bin",
        L"a pair the wrong way round \xDE00\xD83D.bin",
        L"ends in a high surrogate \xD83D",
    };
    for (const wchar_t* name : names)
    {
        const std::string what = test_support::Narrow(name);
        // A valid first entry goes in first, so the failure of the second entry also tests that
        // rollback removes it.
        std::vector<kovex::_FileInfoFile> files = {PlainEntry(L"first.bin", "first"), PlainEntry(name, "second")};
        files[1].pre_cmd = L"echo ran>\"" + marker + L"\"";
        const test_support::DailyLogTail log;

        // Each bad name, whether it holds a control character, an unpaired surrogate or a reversed
        // pair, fails with the same message.
        EXPECT_EQ(test_support::MessageOf([&] { m_updater.ProcessFileList(m_manifest, files); }),
                  "Invalid destination - 0x7B")
            << what;

        EXPECT_FALSE(test_support::Exists(marker)) << what;
        EXPECT_FALSE(test_support::Exists(m_scratch / L"first.bin")) << what << ": the list went back";
        EXPECT_FALSE(test_support::Exists(InstallJournalPath().GetString())) << what;
        EXPECT_TRUE(log.Contains("Invalid destination: ")) << log.Text();
    }
}

TEST_F(FileListTest, FontIsEnteredInTheFontTableForNewProcesses)
{
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    // Built before the first assertion, so the registry value and font file are removed even when
    // an assertion stops the test.
    const FontCleanup cleanup{std::wstring(windows) + L"\\Fonts\\" + TEST_FONT};
    // If the family were already known, the final probe would prove nothing.
    ASSERT_FALSE(FamilyKnownToANewProcess()) << "a font of that family is installed already";

    const std::string font = ReadFileBytes(test_support::FixturePath(TEST_FONT));
    ASSERT_FALSE(font.empty());
    std::vector<kovex::_FileInfoFile> files = {
        install_test::Entry(L"%FONTS%\\fonts\\" + std::wstring(TEST_FONT), m_cache.Add(font),
                            static_cast<std::int64_t>(font.size()), L"Font")};
    EXPECT_EQ(m_updater.ProcessFileList(m_manifest, files), 0);

    EXPECT_EQ(ReadFileBytes(cleanup.fontFile), font);
    wchar_t value[MAX_PATH] = {};
    DWORD bytes = sizeof(value);
    EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                             L"yau_install_test_face (TrueType)", RRF_RT_REG_SZ, nullptr, value, &bytes),
              ERROR_SUCCESS);
    // The registry value names only the file, not its full path.
    EXPECT_STREQ(value, TEST_FONT);
    EXPECT_TRUE(FamilyKnownToANewProcess());
}

// Only the last extension is dropped ("a.b.otf" gives "a.b"); a name that starts with its only
// dot, or has no dot, is kept whole. The suffix is " (TrueType)" for .otf too.
TEST(FontValueName, IsTheStemWhateverTheFormat)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"a.b.otf", L"a.b (TrueType)"},
        {L"nanum.ttf", L"nanum (TrueType)"},
        {L".otf", L".otf (TrueType)"},
        {L"plain", L"plain (TrueType)"},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(FontValueName(file), CString(expected));
}

// A captureless lambda cannot capture, so each case passes the status to open the font key through
// this global.
LSTATUS g_openStatus = ERROR_SUCCESS;

TEST(EnterFontInTable, RefusedFontTableStopsTheStep)
{
    InstallSystemApi api = RealInstallSystemApi();
    api.RegOpenKeyExW = [](HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) -> LSTATUS { return g_openStatus; };
    // The override stays in effect until the end of the test, covering every case.
    const CInstallSystemApiOverride override(api);
    // Access denied and file-not-found produce messages in different forms, and both stop the step
    // with an exception.
    const std::pair<LSTATUS, const char*> cases[] = {
        {ERROR_ACCESS_DENIED, "Install font fail: 5"},
        {ERROR_FILE_NOT_FOUND, "Install font fail - 0x2"},
    };
    for (const auto& [status, expected] : cases)
    {
        g_openStatus = status;
        EXPECT_EQ(test_support::MessageOf([] { EnterFontInTable(L"C:\\Windows\\Fonts\\x.ttf"); }), expected);
    }
}

} // namespace
