/*
 * Pins down the what() texts of the update exception classes. The code forms append the code in
 * signed hex, and the codesign form puts a decimal code before the path. The text forms return the
 * given text unchanged. Copies made by throwing and catching keep their text, path and code.
 */
#include "UpdateExceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct CodeCase
{
    std::int32_t code;
    const char* expected;
};

TEST(AutoUpdateNotHandledException, CodeFormCarriesMessageAndSignedHexCode)
{
    const CodeCase cases[] = {
        {1073, "Create service fail - 0x431"},
        {0, "Create service fail - 0x0"},
        {-1, "Create service fail - 0x-1"},
        {static_cast<std::int32_t>(0x80070005), "Create service fail - 0x-7FF8FFFB"},
        {0x7FFFFFFF, "Create service fail - 0x7FFFFFFF"},
    };
    for (const CodeCase& c : cases)
        EXPECT_STREQ(AutoUpdateNotHandledException("Create service fail", c.code).what(), c.expected)
            << c.code;
}

TEST(AutoUpdateInvalidCodesignException, NamesCodeThenPathAndNothingAfter)
{
    const AutoUpdateInvalidCodesignException error("C:\\Program Files\\KOVEX\\a b.dll", 16101);
    EXPECT_STREQ(error.what(), "Codesign is invalid (16101): C:\\Program Files\\KOVEX\\a b.dll");
    // The codesign code is printed unsigned, so 4294967295 stays 4294967295 rather than becoming
    // -1.
    EXPECT_STREQ(AutoUpdateInvalidCodesignException("x", 4294967295u).what(),
                 "Codesign is invalid (4294967295): x");
}

TEST(UpdateExceptions, TextFormsKeepTheGivenTextUnchanged)
{
    // Braces and %s come out verbatim in every text form.
    const std::string text = "Reg set key value need admin {} %s";
    EXPECT_EQ(AutoUpdateNoPermissionException(text).what(), text);
    EXPECT_EQ(AutoUpdateNoPermissionException(text.c_str()).what(), text);
    EXPECT_EQ(AutoUpdateNotHandledException(text).what(), text);
    EXPECT_EQ(AutoUpdateNotHandledException(text.c_str()).what(), text);
    EXPECT_EQ(kovex::KOVEXCommonNetworkException(text).what(), text);
    EXPECT_STREQ(AutoUpdateCancelJobException().what(), "Job is canceled.");
    // Neither the path nor the code appears in this class's text.
    EXPECT_STREQ(AutoUpdateUnknownExceptionWithCheckProcess(L"a.exe", 5).what(), "Unknown exception");
}

// Each handler catches by its own class or by std::exception; a thrown copy keeps every member.
template <typename Exception> Exception Rethrown(const Exception& original)
{
    try
    {
        // The throw copies the argument into the exception object, and returning the caught
        // reference makes a further copy; both copies must keep every member.
        throw original;
    }
    catch (const Exception& caught)
    {
        return caught;
    }
}

TEST(UpdateExceptions, CopiesKeepTextPathAndCode)
{
    const AutoUpdateUnknownExceptionWithCheckProcess unknown(L"C:\\KOVEX\\\uD55C.exe", 32);
    const auto unknownCopy = Rethrown(unknown);
    EXPECT_EQ(unknownCopy.m_path, unknown.m_path);
    EXPECT_EQ(unknownCopy.m_errorCode, 32u);

    EXPECT_STREQ(Rethrown(AutoUpdateNotHandledException("Copy fail", 32)).what(), "Copy fail - 0x20");
    EXPECT_STREQ(Rethrown(AutoUpdateInvalidCodesignException("p", 16100)).what(),
                 "Codesign is invalid (16100): p");
    EXPECT_STREQ(Rethrown(kovex::KOVEXCommonNetworkException("Status 404")).what(), "Status 404");
    EXPECT_STREQ(Rethrown(AutoUpdateCancelJobException()).what(), "Job is canceled.");
    EXPECT_STREQ(Rethrown(AutoUpdateNoPermissionException("Move file to temp fail")).what(),
                 "Move file to temp fail");
}

TEST(UpdateExceptions, CaughtAsStdExceptionWithTheirText)
{
    try
    {
        throw AutoUpdateInvalidCodesignException("f", 16102);
    }
    catch (const std::exception& caught)
    {
        // The derived text is also reachable through a std::exception reference.
        EXPECT_STREQ(caught.what(), "Codesign is invalid (16102): f");
    }
}

} // namespace
