#pragma once
// Ownership of a kernel handle for tests: closed when the owner goes, on every path.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace test_support
{

// Null and INVALID_HANDLE_VALUE (what a failed CreateFileW gives) own nothing.
struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A search that FindFirstFileW began; INVALID_HANDLE_VALUE owns nothing.
struct FindCloser
{
    void operator()(HANDLE find) const
    {
        if (find != INVALID_HANDLE_VALUE)
            ::FindClose(find);
    }
};
using UniqueFindHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

} // namespace test_support
