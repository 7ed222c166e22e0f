#pragma once
// This process's environment variables, read or set for a while. A child process takes the
// environment as it is when the child starts.
#include <windows.h>

#include <optional>
#include <string>

namespace test_support
{

// The variable's value; nothing when it is not set.
inline std::optional<std::wstring> FindEnvironmentVariable(const std::wstring& name)
{
    const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0)
    {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
    return value;
}

// The variable's value; empty when it is not set.
inline std::wstring EnvironmentVariable(const std::wstring& name)
{
    return FindEnvironmentVariable(name).value_or(std::wstring());
}

// Sets the variable for the life of the object; then its earlier value (or its absence) comes
// back.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const std::wstring& name, const std::wstring& value)
        : m_name(name), m_earlier(FindEnvironmentVariable(name))
    {
        ::SetEnvironmentVariableW(m_name.c_str(), value.c_str());
    }
    ~ScopedEnvironmentVariable()
    {
        ::SetEnvironmentVariableW(m_name.c_str(), m_earlier ? m_earlier->c_str() : nullptr);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring m_name;
    std::optional<std::wstring> m_earlier;
};

} // namespace test_support
