/*
 * Runs KOVEXUninstaller's UninstallProduct, through its Uninstaller base, against a product that
 * the fixture installs for real, and checks what it removes. The fixture registers each shell
 * extension with regsvr32 (the test servers note their registration under kServerRecordKey in
 * HKCU). It also writes the file type keys, the thumbnail entry and the product key, and its
 * destructor removes whatever is left. The utility beside the test writes its arguments to a
 * .record file and reads a .script file, so the tests can see the --cbfs-uninstall call and make
 * it last. Progress is caught by a ProgressRecorder that lives while UninstallProduct runs.
 */
#include "ProductUninstaller.h"

#include "ModulePaths.h"
#include "ProductRegistry.h"
#include "child_process.h"
#include "daily_log.h"
#include "engine_test_progress.h"
#include "engine_test_registry.h"
#include "file_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Each server is registered by its file name in this test's folder and must be unregistered by the
// uninstall.
const wchar_t *const kServers[] = {L"KOVEXContextMenu_ARM64_MT.dll",
                                   L"KOVEXOverlayIcon_ARM64_MT.dll",
                                   L"KOVEXRecycle_ARM64_MT.dll"};
// File type keys under HKEY_CLASSES_ROOT that the fixture creates with a default value and that
// the uninstall must delete whole.
const wchar_t *const kFileTypes[] = {L".lock", L".ylock",
                                     L"KOVEXEncryptionFile"};
constexpr wchar_t kServerRecordKey[] = L"Software\\yau-test\\shell-extensions";
// Value in the YCommon key whose text marks the product as a registered user; missing or empty
// counts as not registered, as the second test checks.
constexpr wchar_t kUseValue[] = L"Use_KOVEX3.0_ARM64";

std::wstring OwnFolder() {
  // File names are appended to this path directly, so it carries its trailing separator.
  return YCommon::GetModuleFolderPath(CString()).GetString();
}

// The product as an install leaves it: its shell extensions registered (by
// regsvr32, for real), its file types, and optionally its registration as a
// user of YCommon.
class ProductUninstall : public ::testing::Test {
protected:
  ProductUninstall() {
    // Removing an earlier record and script means the record shows only this test's utility run,
    // and the utility runs without a script unless a test writes one.
    m_utility = OwnFolder() + L"KOVEXUtils_ARM64_MT.exe";
    ::DeleteFileW((m_utility + L".record").c_str());
    ::DeleteFileW((m_utility + L".script").c_str());
    for (const wchar_t *server : kServers) {
      // /s keeps regsvr32 silent; its output is discarded and it must exit with 0 within 20
      // seconds.
      test_support::ChildProcess regsvr(L"regsvr32 /s \"" + OwnFolder() +
                                            server + L"\"",
                                        test_support::ChildOutput::Discarded);
      EXPECT_EQ(regsvr.Finish(20000), test_support::ChildResult::EndedWith(0))
          << server;
    }
    for (const wchar_t *fileType : kFileTypes)
      EXPECT_TRUE(
          engine_test::SetString(HKEY_CLASSES_ROOT, fileType, L"", L"KOVEX"));
    // Thumbnail entry that only the registered case may remove.
    EXPECT_TRUE(engine_test::SetString(
        HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON + L"\\YThumbnailProvider", L"KOVEX",
        L"{00000000-0000-0000-0000-000000000001}"));
    // Writing a value makes the product key exist, so its removal or survival can be checked.
    EXPECT_TRUE(engine_test::SetString(HKEY_LOCAL_MACHINE, REG_KEY_PRODUCT,
                                       L"version", L"3.0.1"));
  }
  // Removes every key and value that the fixture or a test writes, whether or not the uninstall
  // already did; the .record file stays until the next fixture deletes it.
  ~ProductUninstall() override {
    engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, kUseValue);
    engine_test::DeleteValue(HKEY_LOCAL_MACHINE,
                             REG_KEY_YCOMMON + L"\\YThumbnailProvider",
                             L"KOVEX");
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, REG_KEY_PRODUCT);
    for (const wchar_t *fileType : kFileTypes)
      ::RegDeleteTreeW(HKEY_CLASSES_ROOT, fileType);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerRecordKey);
    ::DeleteFileW((m_utility + L".script").c_str());
  }

  // True while the test server's own record value exists; registering writes it and the tests
  // expect unregistering to remove it.
  static bool ServerRegistered(const wchar_t *server) {
    return engine_test::ValueExists(HKEY_CURRENT_USER, kServerRecordKey,
                                    server);
  }
  std::string UtilityRecord() const {
    return test_support::ReadFileBytes(m_utility + L".record");
  }

  // The dialog handle is a made-up value that is never used as a window; the tests only check that
  // the progress reports carry it. percents and window are read before the recorder goes out of
  // scope.
  void UninstallWithProgress(std::vector<int> &percents, HWND &window) {
    const engine_test::ProgressRecorder progress;
    EngineJob job;
    job.hDialog = reinterpret_cast<HWND>(0x1234);
    KOVEXUninstaller uninstaller(&job);
    Uninstaller &step = uninstaller;
    step.UninstallProduct();
    percents = progress.Percents();
    window = progress.Window();
  }

  std::wstring m_utility;
};

TEST_F(
    ProductUninstall,
    ARegisteredProductLosesItsServersFileTypesRegistrationThumbnailEntryAndKey) {
  // Any non-empty text marks the registration; a time stamp is the kind of text RegisterProgramUse
  // writes.
  ASSERT_TRUE(engine_test::SetString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                     kUseValue, L"2026-01-01 00:00:00"));
  for (const wchar_t *server : kServers)
    ASSERT_TRUE(ServerRegistered(server))
        << "regsvr32 did not register " << CStringA(server).GetString();
  const test_support::DailyLogTail log;

  std::vector<int> percents;
  HWND window = nullptr;
  UninstallWithProgress(percents, window);

  // Three reports, at 30, 60 and 80; every test expects the same sequence, including when the
  // utility is missing.
  EXPECT_EQ(percents, (std::vector<int>{30, 60, 80}));
  EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
  // The .record holds the utility's arguments, showing that it ran with --cbfs-uninstall.
  EXPECT_NE(UtilityRecord().find("--cbfs-uninstall"), std::string::npos)
      << UtilityRecord();
  for (const wchar_t *server : kServers)
    EXPECT_FALSE(ServerRegistered(server)) << CStringA(server).GetString();
  for (const wchar_t *fileType : kFileTypes)
    EXPECT_FALSE(engine_test::KeyExists(HKEY_CLASSES_ROOT, fileType))
        << CStringA(fileType).GetString();
  EXPECT_FALSE(
      engine_test::ValueExists(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, kUseValue));
  EXPECT_FALSE(engine_test::ValueExists(
      HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON + L"\\YThumbnailProvider", L"KOVEX"));
  EXPECT_FALSE(engine_test::KeyExists(HKEY_LOCAL_MACHINE, REG_KEY_PRODUCT));
  // The log must show that the registered branch was taken.
  EXPECT_TRUE(log.Contains("Program is registered in YCommon (Uninstall)"))
      << log.Text();
}

TEST_F(ProductUninstall,
       WithoutTheRegistrationTheProductKeyAndThumbnailEntryStay) {
  // Two passes, the value set to empty text and the value absent; each pass first deletes the
  // value.
  for (const wchar_t *value :
       std::initializer_list<const wchar_t *>{L"", nullptr}) {
    SCOPED_TRACE(value == nullptr ? "missing" : "empty");
    engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, kUseValue);
    if (value != nullptr) {
      ASSERT_TRUE(engine_test::SetString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                         kUseValue, value));
    }

    std::vector<int> percents;
    HWND window = nullptr;
    UninstallWithProgress(percents, window);

    EXPECT_EQ(percents, (std::vector<int>{30, 60, 80}));
    for (const wchar_t *server : kServers)
      EXPECT_FALSE(ServerRegistered(server)) << CStringA(server).GetString();
    for (const wchar_t *fileType : kFileTypes)
      EXPECT_FALSE(engine_test::KeyExists(HKEY_CLASSES_ROOT, fileType))
          << CStringA(fileType).GetString();
    // Without the registration, the product key and the thumbnail entry are left alone, while the
    // servers and file types still go.
    EXPECT_TRUE(engine_test::KeyExists(HKEY_LOCAL_MACHINE, REG_KEY_PRODUCT));
    EXPECT_TRUE(engine_test::ValueExists(
        HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON + L"\\YThumbnailProvider",
        L"KOVEX"));
  }
}

TEST_F(ProductUninstall, TheUtilityIsAwaitedBeforeTheServersAreUnregistered) {
  // hold=1500 keeps the utility running about 1.5 seconds, so an uninstall that did not wait for
  // it would finish sooner.
  ASSERT_TRUE(
      test_support::WriteFileBytes(m_utility + L".script", "hold=1500\n"));
  const auto start = std::chrono::steady_clock::now();

  std::vector<int> percents;
  HWND window = nullptr;
  UninstallWithProgress(percents, window);

  // 1400 rather than 1500 leaves room for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(1400));
  EXPECT_NE(UtilityRecord().find("--cbfs-uninstall"), std::string::npos);
}

TEST_F(ProductUninstall, AMissingUtilityIsLoggedAndTheOtherStepsStillRun) {
  const std::wstring aside = m_utility + L".aside";
  // Moving the utility aside makes its start fail; MOVEFILE_REPLACE_EXISTING overwrites an aside
  // copy left by an earlier run.
  ASSERT_TRUE(::MoveFileExW(m_utility.c_str(), aside.c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  // PutBack moves the utility back when the test ends, even after a failed ASSERT returns early,
  // so later tests still find it.
  struct PutBack {
    std::wstring from, to;
    ~PutBack() {
      ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  } putBack{aside, m_utility};
  const test_support::DailyLogTail log;

  std::vector<int> percents;
  HWND window = nullptr;
  UninstallWithProgress(percents, window);

  // The failure is only logged: the uninstall carries on, all three progress reports still arrive
  // and every server is unregistered.
  EXPECT_TRUE(log.Contains("Uninstall CBFS fail")) << log.Text();
  EXPECT_EQ(percents, (std::vector<int>{30, 60, 80}));
  for (const wchar_t *server : kServers)
    EXPECT_FALSE(ServerRegistered(server)) << CStringA(server).GetString();
}

} // namespace
