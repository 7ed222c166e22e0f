// The test driver that plays the user for the whole-program tests: it must answer what the
// script says, fail a run with a box nobody expected or a scripted box that never came, and end
// a run that does not end by itself.
#include <gtest/gtest.h>

#include "launcher_driver.h"
#include "file_bytes.h"
#include "scratch_folder.h"

namespace
{
using test_support::DriverRun;
using test_support::DriverScript;

// One table row. shown is passed to box_shower.exe as its arguments, three per box: caption, text
// and a buttons word such as yesno, okcancel, ok or ontop. reported holds one "caption | text ->
// answer" line per shown box, with a leading ! when the script did not expect that box. missing
// counts scripted boxes that never came. onTop holds one flag per shown box.
struct BoxCase
{
    const char* name;
    std::vector<std::wstring> shown; // caption, text, buttons; repeated
    std::vector<test_support::ScriptedBox> script;
    int driverExit;
    // In the first case IDYES * 10 + IDCANCEL is 6 * 10 + 2 = 62: one decimal digit per box, in
    // the order the boxes were shown.
    DWORD programExit; // the answers as digits
    std::vector<std::wstring> reported;
    size_t missing;
    std::vector<bool> onTop;
};

TEST(BoxDriver, AnswersBoxesByTheScriptAndFailsWhatItDoesNotExpect)
{
    // The first case shows how a scripted box matches. Its text only has to occur inside the shown
    // text ("go on" is in "Shall we go on?"), and the empty caption of its second box accepts any
    // caption.
    const BoxCase cases[] = {
        {"both boxes scripted",
         {L"First box", L"Shall we go on?", L"yesno", L"Second box", L"Really?", L"okcancel"},
         {{L"First box", L"go on", "yes"}, {L"", L"Really", "cancel"}},
         0,
         IDYES * 10 + IDCANCEL,
         {L"First box | Shall we go on? -> yes", L"Second box | Really? -> cancel"},
         0,
         {false, false}},
        {"an unexpected box is answered No (it has no Cancel) and fails the run",
         {L"Surprise", L"Nobody expects this", L"yesno"},
         {},
         1,
         IDNO,
         {L"!Surprise | Nobody expects this -> no"},
         0,
         {false}},
        {"a caption other than the scripted one is unexpected, and the scripted box then never comes",
         {L"Other", L"Shall we go on?", L"okcancel"},
         {{L"First box", L"go on", "ok"}},
         1,
         IDCANCEL,
         {L"!Other | Shall we go on? -> cancel"},
         1,
         {false}},
        {"a scripted box that never came fails the run",
         {L"First box", L"Shall we go on?", L"ok"},
         {{L"First box", L"go on", "ok"}, {L"Second box", L"", "ok"}},
         1,
         IDOK,
         {L"First box | Shall we go on? -> ok"},
         1,
         {false}},
        {"a box that stays on top of other windows is reported so",
         {L"On top", L"Look here", L"ontop"},
         {{L"On top", L"Look", "ok"}},
         0,
         IDOK,
         {L"On top | Look here -> ok"},
         0,
         {true}},
    };
    // One scratch folder serves every case, while each run gets a fresh report from RunWithDriver.
    const test_support::ScratchFolder folder(L"driver");
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.program = test_support::FixturePath(L"box_shower.exe");
        run.arguments = c.shown;
        run.timeoutMs = 30000;
        DriverScript script;
        script.boxes = c.script;
        const test_support::DriverReport report = test_support::RunWithDriver(run, script, folder.Path());
        EXPECT_EQ(report.driverExitCode, c.driverExit) << report.Text();
        EXPECT_TRUE(report.Ended());
        EXPECT_EQ(report.ExitCode(), c.programExit);
        EXPECT_EQ(report.Boxes(), c.reported);
        // A report with no missing key counts as zero missing boxes, through the empty-array
        // default.
        EXPECT_EQ(report.json.value("missing", nlohmann::json::array()).size(), c.missing);
        EXPECT_EQ(report.BoxesOnTop(), c.onTop);
    }
}

// The first capture comes as soon as the dialog is drawn: a run that closes its dialog within a
// fifth of a second still leaves one.
TEST(BoxDriver, CapturesADialogThatShowsOnlyBriefly)
{
    const test_support::ScratchFolder folder(L"driver");
    DriverRun run;
    run.program = test_support::FixturePath(L"box_shower.exe");
    // 180 ms keeps the dialog up for less than the fifth of a second named above.
    run.arguments = {L"--dialog", L"180"};
    run.timeoutMs = 30000;
    // Captures are written into this folder, and the report's shots array names the files inside
    // it.
    run.shotsFolder = folder / L"shots";
    const test_support::DriverReport report = test_support::RunWithDriver(run, {}, folder.Path());
    EXPECT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_TRUE(report.json.value("dialog_seen", false)) << report.Text();
    const auto shots = report.json.value("shots", nlohmann::json::array());
    ASSERT_FALSE(shots.empty()) << report.Text();
    const std::string shot = test_support::ReadFileBytes(
        run.shotsFolder + L"\\" + test_support::wine_paths_detail::FromUtf8(shots[0].get<std::string>()));
    ASSERT_GT(shot.size(), 54u);
    // Every byte from offset 54 onwards is compared with the byte at 54. If none differs, the
    // capture is one repeated byte and the test fails.
    EXPECT_NE(shot.find_first_not_of(shot[54], 54), std::string::npos) << "the capture is one colour";
}

TEST(BoxDriver, EndsARunThatOutlivesItsLimit)
{
    const test_support::ScratchFolder folder(L"driver");
    DriverRun run;
    run.program = test_support::FixturePath(L"box_shower.exe");
    run.arguments = {L"--hang", L"60000"};
    // The fixture would hang for 60000 ms. The 2000 ms limit, together with the 15000 ms bound
    // checked below, leaves the driver room to notice the hang and end the run.
    run.timeoutMs = 2000;
    const test_support::DriverReport report = test_support::RunWithDriver(run, {}, folder.Path());
    EXPECT_EQ(report.driverExitCode, 1) << report.Text();
    EXPECT_FALSE(report.Ended());
    EXPECT_LT(report.json.value("elapsed_ms", 0u), 15000u);
    EXPECT_EQ(report.ExitCode(), 1u) << "ended by the driver, not by itself";
}
} // namespace
