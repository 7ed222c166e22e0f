#pragma once
// The exceptions that stop an update job. They are thrown on the update worker and caught only
// at its top: the class tells the handler what to do, the text tells the user and the log.
#include <cstdint>
#include <exception>
#include <string>

// A step needs administrator rights, or the system refused a change the step had to make.
class AutoUpdateNoPermissionException : public std::exception
{
public:
    explicit AutoUpdateNoPermissionException(const char* message);
    explicit AutoUpdateNoPermissionException(const std::string& message);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// A system call of an install step failed and no fall-back covers it.
class AutoUpdateNotHandledException : public std::exception
{
public:
    explicit AutoUpdateNotHandledException(const char* message);
    explicit AutoUpdateNotHandledException(const std::string& message);
    // "<message> - 0x<code in upper-case hex>", the code taken as signed (-1 gives "-1").
    AutoUpdateNotHandledException(const std::string& message, std::int32_t code);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// The job's cancel event was set; the text is always "Job is canceled.".
class AutoUpdateCancelJobException : public std::exception
{
public:
    AutoUpdateCancelJobException();
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// A file marked for signature checking failed it: "Codesign is invalid (<code>): <path>".
class AutoUpdateInvalidCodesignException : public std::exception
{
public:
    AutoUpdateInvalidCodesignException(const std::string& path, std::uint32_t resultCode);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// No fall-back could put a file in place, or the client could not be started. Handlers use
// the path and the system error code, not the text.
class AutoUpdateUnknownExceptionWithCheckProcess : public std::exception
{
public:
    AutoUpdateUnknownExceptionWithCheckProcess(const std::wstring& path, std::uint32_t errorCode);
    // "Unknown exception", whatever the run time's own default text is.
    const char* what() const noexcept override;

    std::wstring m_path;
    std::uint32_t m_errorCode;
};

namespace kovex
{

// A request to the update server did not end with an HTTP status from 200 to 299.
class KOVEXCommonNetworkException : public std::exception
{
public:
    explicit KOVEXCommonNetworkException(const std::string& message);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

} // namespace kovex
