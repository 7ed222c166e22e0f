#pragma once
// The launcher run whole with a user at the screen: box_driver (a fixture program beside the
// test program) starts it, answers its message boxes by a script, may close its dialog, and
// reports what it saw. Every run is bounded by the driver's time limit.
#include "child_process.h"
#include "file_bytes.h"
#include "time_scale.h"
#include "wine_paths.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace test_support
{

// A message box the run is expected to show, in order, and what the user answers.
struct ScriptedBox
{
    std::wstring caption; // empty: any caption
    std::wstring text;    // a part of the box's text
    std::string answer;   // "yes", "no", "ok" or "cancel"
};

struct DriverScript
{
    std::vector<ScriptedBox> boxes;
    // The user closes the progress dialog when a label shows this text, or this long after the
    // dialog first showed (either trigger; neither: never).
    std::wstring cancelWhenLabelContains;
    std::optional<DWORD> cancelAfterMs;
    // False when the test itself holds the "KOVEX Launcher" event (the run's end does not wait
    // for it to go).
    bool waitForLauncherEvent = true;
};

struct DriverRun
{
    std::wstring program; // the launcher copy to run
    std::vector<std::wstring> arguments;
    std::vector<std::wstring> environment; // NAME=VALUE, on top of this process's environment
    DWORD timeoutMs = 60000;               // a bound: the driver gets it widened by the run's time scale
    std::wstring shotsFolder; // empty: no captures
};

// What the driver reported (see box_driver.cpp for the fields).
struct DriverReport
{
    // 0: ended in time, every box expected and every scripted box seen; 1: not so; 2: bad
    // arguments or the program would not start; -1: the driver itself did not end or report.
    int driverExitCode = -1;
    nlohmann::json json;
    std::string driverFailure; // why the exit code is -1

    bool Ended() const { return json.value("ended", false); }
    DWORD ExitCode() const { return json.value("exit_code", 0xFFFFFFFFu); }
    bool Cancelled() const { return json.value("cancelled", false); }
    int BarMax() const { return json.value("bar_max", -1); }
    std::vector<std::wstring> Labels() const
    {
        std::vector<std::wstring> labels;
        for (const auto& label : json.value("labels", nlohmann::json::array()))
            labels.push_back(wine_paths_detail::FromUtf8(label.get<std::string>()));
        return labels;
    }
    // The boxes shown, as "caption | text -> answer" (a "!" before an unexpected one).
    std::vector<std::wstring> Boxes() const
    {
        std::vector<std::wstring> boxes;
        for (const auto& box : json.value("boxes", nlohmann::json::array()))
            boxes.push_back((box.value("expected", false) ? L"" : L"!") +
                            wine_paths_detail::FromUtf8(box.value("caption", "") + " | " +
                                                        box.value("text", "") + " -> " +
                                                        box.value("answer", "")));
        return boxes;
    }
    // Whether each box shown stayed on top of other windows, in the order shown.
    std::vector<bool> BoxesOnTop() const
    {
        std::vector<bool> onTop;
        for (const auto& box : json.value("boxes", nlohmann::json::array()))
            onTop.push_back(box.value("topmost", false));
        return onTop;
    }
    // The whole report, for a failure message.
    std::string Text() const { return driverFailure.empty() ? json.dump(2) : driverFailure; }
};

// One argument of a command line, quoted when it must be (no argument here ends in "\" or holds
// a quote).
inline std::wstring DriverArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t") == std::wstring::npos)
        return argument;
    return L"\"" + argument + L"\"";
}

// Runs `run.program` under box_driver with `script`; the script and the report are written in
// `workFolder`. Waits at most the driver's limit and a margin.
inline DriverReport RunWithDriver(const DriverRun& run, const DriverScript& script,
                                  const std::wstring& workFolder)
{
    static std::atomic<unsigned> s_runs{0};
    const std::wstring stem = workFolder + L"\\driver-" + std::to_wstring(++s_runs);
    nlohmann::json boxes = nlohmann::json::array();
    for (const ScriptedBox& box : script.boxes)
        boxes.push_back({{"caption", wine_paths_detail::ToUtf8(box.caption)},
                         {"text", wine_paths_detail::ToUtf8(box.text)},
                         {"answer", box.answer}});
    nlohmann::json json = {{"boxes", boxes}, {"wait_for_launcher_event", script.waitForLauncherEvent}};
    if (!script.cancelWhenLabelContains.empty() || script.cancelAfterMs)
    {
        json["cancel"] = nlohmann::json::object();
        if (!script.cancelWhenLabelContains.empty())
            json["cancel"]["when_label_contains"] = wine_paths_detail::ToUtf8(script.cancelWhenLabelContains);
        if (script.cancelAfterMs)
            json["cancel"]["after_ms"] = *script.cancelAfterMs;
    }
    DriverReport report;
    if (!WriteFileBytes(stem + L"-script.json", json.dump(2)))
    {
        report.driverFailure = "the driver's script could not be written";
        return report;
    }

    std::wstring commandLine = L"\"" + FixturePath(L"box_driver.exe") + L"\" --script \"" + stem +
                               L"-script.json\" --report \"" + stem + L"-report.json\" --timeout-ms " +
                               std::to_wstring(ScaledBound(run.timeoutMs));
    if (!run.shotsFolder.empty())
        commandLine += L" --shots \"" + run.shotsFolder + L"\"";
    for (const std::wstring& variable : run.environment)
        commandLine += L" --env \"" + variable + L"\"";
    commandLine += L" -- \"" + run.program + L"\"";
    for (const std::wstring& argument : run.arguments)
        commandLine += L" " + DriverArgument(argument);

    ChildProcess driver(commandLine);
    if (!driver.Started())
    {
        report.driverFailure = "box_driver did not start: error " + std::to_string(driver.StartError());
        return report;
    }
    const ChildResult result = driver.Finish(run.timeoutMs + 20000);
    if (!result.finished)
    {
        report.driverFailure = "box_driver did not end in time";
        return report;
    }
    report.driverExitCode = static_cast<int>(result.exitCode);
    try
    {
        report.json = nlohmann::json::parse(ReadFileBytes(stem + L"-report.json"));
    }
    catch (const std::exception& error)
    {
        report.driverExitCode = -1;
        report.driverFailure = std::string("box_driver wrote no readable report: ") + error.what();
    }
    return report;
}

} // namespace test_support
