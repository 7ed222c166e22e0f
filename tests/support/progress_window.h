#pragma once
// A message-only window that takes the progress reports posted to it, the way the progress
// dialog does: it records each report and frees its block. Reports wait in the creating
// thread's queue until Drain() dispatches them. Needs the launcher library (ProgressMessage).
#include "ProgressMessage.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace test_support
{

class ProgressWindow
{
public:
    struct Report
    {
        int percent;
        std::string text;
    };

    ProgressWindow()
    {
        static const wchar_t* const kClass = L"yau-test-progress-window";
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ProgressWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClass;
        ::RegisterClassW(&windowClass); // a second registration fails harmlessly
        m_window = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     windowClass.hInstance, nullptr);
        if (m_window == nullptr)
            throw std::runtime_error("cannot create the progress window");
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~ProgressWindow()
    {
        Drain(); // no block stays behind in the queue
        ::DestroyWindow(m_window);
    }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    HWND Handle() const { return m_window; }

    // Dispatches what is queued for the window and returns every report received so far.
    const std::vector<Report>& Drain()
    {
        MSG message{};
        while (::PeekMessageW(&message, m_window, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&message);
        return m_reports;
    }

    std::vector<int> Percents()
    {
        std::vector<int> percents;
        for (const Report& report : Drain())
            percents.push_back(report.percent);
        return percents;
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_UPDATE_PROGRESS)
        {
            std::unique_ptr<ProgressMessage> block = AdoptProgressMessage(wParam);
            auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr && block != nullptr)
                self->m_reports.push_back({block->percent, block->text});
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::vector<Report> m_reports;
};

} // namespace test_support
