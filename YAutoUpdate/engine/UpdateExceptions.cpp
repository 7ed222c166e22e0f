/*
 * Implements the update job's exceptions. Each builds its text once in the constructor and keeps
 * it in a string it owns, so what() hands out a pointer that stays valid as long as the exception
 * object lives. A null const char* message becomes empty text. The coded and codesign variants
 * format their numbers into the text. The check-process variant keeps its path and error code for
 * handlers and returns a fixed literal.
 */
#include "UpdateExceptions.h"

#include <fmt/format.h>

#include <sstream>

// A null message is turned into empty text, because building a std::string from a null pointer is
// undefined.
AutoUpdateNoPermissionException::AutoUpdateNoPermissionException(const char* message)
    : m_message(message != nullptr ? message : "")
{
}

AutoUpdateNoPermissionException::AutoUpdateNoPermissionException(const std::string& message)
    : m_message(message)
{
}

const char* AutoUpdateNoPermissionException::what() const noexcept
{
    // The pointer is valid only while this exception object exists.
    return m_message.c_str();
}

AutoUpdateNotHandledException::AutoUpdateNotHandledException(const char* message)
    : m_message(message != nullptr ? message : "")
{
}

AutoUpdateNotHandledException::AutoUpdateNotHandledException(const std::string& message) : m_message(message)
{
}

// fmt prints the code in upper-case hex with a sign, so 255 gives "msg - 0xFF" and -1 gives "msg -
// 0x-1".
AutoUpdateNotHandledException::AutoUpdateNotHandledException(const std::string& message, std::int32_t code)
    : m_message(fmt::format("{} - 0x{:X}", message, code))
{
}

const char* AutoUpdateNotHandledException::what() const noexcept
{
    return m_message.c_str();
}

AutoUpdateCancelJobException::AutoUpdateCancelJobException() : m_message("Job is canceled.") {}

const char* AutoUpdateCancelJobException::what() const noexcept
{
    return m_message.c_str();
}

namespace
{

std::string CodesignMessage(const std::string& path, std::uint32_t resultCode)
{
    std::ostringstream text;
    // The result code is written in decimal: path C:\a.dll with code 2 gives "Codesign is invalid
    // (2): C:\a.dll".
    text << "Codesign is invalid (" << resultCode << "): " << path;
    return text.str();
}

} // namespace

AutoUpdateInvalidCodesignException::AutoUpdateInvalidCodesignException(const std::string& path,
                                                                       std::uint32_t resultCode)
    : m_message(CodesignMessage(path, resultCode))
{
}

const char* AutoUpdateInvalidCodesignException::what() const noexcept
{
    return m_message.c_str();
}

AutoUpdateUnknownExceptionWithCheckProcess::AutoUpdateUnknownExceptionWithCheckProcess(
    const std::wstring& path, std::uint32_t errorCode)
    : m_path(path), m_errorCode(errorCode)
{
}

const char* AutoUpdateUnknownExceptionWithCheckProcess::what() const noexcept
{
    // The handlers never show it, but the catch-all handler may log it: keep it the same text on
    // every tool chain.
    return "Unknown exception";
}

namespace kovex
{

KOVEXCommonNetworkException::KOVEXCommonNetworkException(const std::string& message) : m_message(message) {}

const char* KOVEXCommonNetworkException::what() const noexcept
{
    return m_message.c_str();
}

} // namespace kovex
