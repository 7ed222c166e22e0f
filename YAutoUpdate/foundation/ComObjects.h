#pragma once
// Owners for COM resources, so that every early return releases what was obtained, in the
// reverse order, before the apartment is left.
#include <objbase.h>
#include <oleauto.h>

// COM on the calling thread for the owner's lifetime. Only a successful initialisation
// (S_OK or S_FALSE) is paired with CoUninitialize.
class CComApartment
{
public:
    explicit CComApartment(DWORD model) noexcept : m_result(::CoInitializeEx(nullptr, model)) {}
    ~CComApartment()
    {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    CComApartment(const CComApartment&) = delete;
    CComApartment& operator=(const CComApartment&) = delete;

    bool Succeeded() const noexcept { return SUCCEEDED(m_result); }

private:
    HRESULT m_result;
};

// One interface reference, released once.
template <class Interface> class CComHolder
{
public:
    CComHolder() = default;
    ~CComHolder() { Reset(); }
    CComHolder(const CComHolder&) = delete;
    CComHolder& operator=(const CComHolder&) = delete;

    Interface* Get() const noexcept { return m_pointer; }
    Interface* operator->() const noexcept { return m_pointer; }
    explicit operator bool() const noexcept { return m_pointer != nullptr; }

    // Releases what is held and hands out the slot for an out-parameter.
    Interface** Receive() noexcept
    {
        Reset();
        return &m_pointer;
    }
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

    void Reset() noexcept
    {
        if (m_pointer != nullptr)
            m_pointer->Release();
        m_pointer = nullptr;
    }

private:
    Interface* m_pointer = nullptr;
};

// A BSTR for calls that insist on one.
class CBstr
{
public:
    explicit CBstr(const wchar_t* text) noexcept : m_text(::SysAllocString(text)) {}
    ~CBstr() { ::SysFreeString(m_text); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;

    BSTR Get() const noexcept { return m_text; }

private:
    BSTR m_text;
};

// A VARIANT that is cleared when it goes.
class CVariant
{
public:
    CVariant() noexcept { ::VariantInit(&m_value); }
    ~CVariant() { ::VariantClear(&m_value); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;

    VARIANT* Receive() noexcept
    {
        ::VariantClear(&m_value);
        return &m_value;
    }
    const VARIANT& Get() const noexcept { return m_value; }

private:
    VARIANT m_value;
};
