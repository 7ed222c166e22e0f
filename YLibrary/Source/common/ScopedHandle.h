#pragma once
// One owner type for every kind of Windows handle: the handle is released exactly once, by
// the close function of its kind, on every path out of the scope that holds it.
#include <windows.h>

namespace YCommon
{

// Traits: `Type`, `Invalid()` (the value that means "no handle") and `Close(Type)`.
template <class Traits> class CScopedHandle
{
public:
    using Type = typename Traits::Type;

    CScopedHandle() noexcept : m_handle(Traits::Invalid()) {}
    explicit CScopedHandle(Type handle) noexcept : m_handle(handle) {}
    ~CScopedHandle() { Reset(); }

    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;
    CScopedHandle(CScopedHandle&& other) noexcept : m_handle(other.Release()) {}
    CScopedHandle& operator=(CScopedHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    Type Get() const noexcept { return m_handle; }
    bool IsValid() const noexcept { return m_handle != Traits::Invalid(); }
    explicit operator bool() const noexcept { return IsValid(); }

    // For out-parameters: releases what is held and hands out the slot to fill.
    Type* Receive() noexcept
    {
        Reset();
        return &m_handle;
    }

    // Gives up ownership without closing.
    Type Release() noexcept
    {
        Type handle = m_handle;
        m_handle = Traits::Invalid();
        return handle;
    }

    void Reset(Type handle = Traits::Invalid()) noexcept
    {
        if (m_handle != Traits::Invalid() && m_handle != handle)
            Traits::Close(m_handle);
        m_handle = handle;
    }

private:
    Type m_handle;
};

// Events, processes, threads, tokens, mutexes: null means none.
struct KernelHandleTraits
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { ::CloseHandle(handle); }
};

// CreateFileW and friends report failure with INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { ::CloseHandle(handle); }
};

struct FindHandleTraits
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { ::FindClose(handle); }
};

// Opened or created keys only; the predefined roots (HKEY_LOCAL_MACHINE...) are never held.
struct RegKeyTraits
{
    using Type = HKEY;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type key) noexcept { ::RegCloseKey(key); }
};

struct ServiceHandleTraits
{
    using Type = SC_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { ::CloseServiceHandle(handle); }
};

struct LibraryTraits
{
    using Type = HMODULE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type module) noexcept { ::FreeLibrary(module); }
};

using CScopedKernelHandle = CScopedHandle<KernelHandleTraits>;
using CScopedFileHandle = CScopedHandle<FileHandleTraits>;
using CScopedFindHandle = CScopedHandle<FindHandleTraits>;
using CScopedRegKey = CScopedHandle<RegKeyTraits>;
using CScopedServiceHandle = CScopedHandle<ServiceHandleTraits>;
using CScopedLibrary = CScopedHandle<LibraryTraits>;

} // namespace YCommon
