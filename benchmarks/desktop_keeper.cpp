// Keeps Wine's desktop up while a benchmark runs, as Windows keeps its desktop for the whole
// session. Under Wine the desktop is a process of its own that ends about a second after the
// last program that used it; the next program with a window then waits for a new one to start
// (0.2 to 0.5 s), a cost no Windows user pays and the benchmark would charge to that program.
//   desktop_keeper   (ends when its standard input closes, or after two hours)
#include <windows.h>

namespace
{
constexpr DWORD LIFETIME_MS = 2 * 60 * 60 * 1000;

DWORD WINAPI EndAfterLifetime(void*)
{
    ::Sleep(LIFETIME_MS);
    ::ExitProcess(0);
}
} // namespace

int main()
{
    // The first look at the desktop window attaches this process to the desktop, starting it when
    // it is not running yet.
    if (::GetDesktopWindow() == nullptr)
        return 1;
    ::CloseHandle(::CreateThread(nullptr, 0, EndAfterLifetime, nullptr, 0, nullptr));
    char buffer[64];
    DWORD read = 0;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0)
    {
    }
    return 0;
}
