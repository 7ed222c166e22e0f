#pragma once
// Progress that the engine posts, caught instead of reaching a dialog.
#include "EngineContext.h"

#include <mutex>
#include <vector>

namespace engine_test
{

// Puts a recording poster in the engine's context for the object's lifetime.
class ProgressRecorder
{
public:
    ProgressRecorder() : m_previous(GetEngineContext().postProgress)
    {
        s_percents().clear();
        GetEngineContext().postProgress = &Record;
    }
    ~ProgressRecorder() { GetEngineContext().postProgress = m_previous; }
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    std::vector<int> Percents() const
    {
        const std::lock_guard<std::mutex> lock(s_lock());
        return s_percents();
    }
    // The window the poster was last given.
    HWND Window() const { return s_window(); }

private:
    static std::mutex& s_lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<int>& s_percents()
    {
        static std::vector<int> percents;
        return percents;
    }
    static HWND& s_window()
    {
        static HWND window = nullptr;
        return window;
    }
    static bool Record(HWND window, int percent, const wchar_t*)
    {
        const std::lock_guard<std::mutex> lock(s_lock());
        s_window() = window;
        s_percents().push_back(percent);
        return true;
    }

    ProgressPoster m_previous;
};

} // namespace engine_test
