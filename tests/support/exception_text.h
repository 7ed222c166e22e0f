#pragma once
// The text of an exception that a piece of code throws, for comparing with the expected one.
#include <exception>
#include <functional>
#include <string>

namespace test_support
{

// What the std::exception thrown by `action` says; "<no exception>" when it throws none.
inline std::string MessageOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no exception>";
}

} // namespace test_support
