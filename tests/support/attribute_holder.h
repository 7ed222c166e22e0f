#pragma once
// A program of a user who may only list a folder, holding each file that appears under one name in
// it, the moment it appears, open for its attributes alone (tests/fixtures/file_holder "watch").
// Such an open needs no right on the file and is outside every sharing mode; a file deleted while
// it is open stays "delete pending", its name taken, until the holder lets go.
#include "child_process.h"
#include "time_scale.h"
#include "unique_handle.h"

#include <windows.h>

#include <memory>
#include <string>

namespace test_support
{

class AttributeHolder
{
public:
    explicit AttributeHolder(const std::wstring& path)
    {
        static unsigned s_counter = 0;
        const std::wstring eventName =
            L"yau-attribute-holder-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++s_counter);
        const UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        m_holder = std::make_unique<ChildProcess>(L"\"" + FixturePath(L"file_holder.exe") + L"\" watch \"" + path +
                                                      L"\" " + eventName,
                                                  ChildOutput::Discarded);
        const HANDLE waits[] = {ready.get(), m_holder->Handle()};
        m_ready = m_holder->Started() && ::WaitForMultipleObjects(2, waits, FALSE, ScaledBound(15000)) == WAIT_OBJECT_0;
    }
    bool Ready() const { return m_ready; }

private:
    std::unique_ptr<ChildProcess> m_holder;
    bool m_ready = false;
};

} // namespace test_support
