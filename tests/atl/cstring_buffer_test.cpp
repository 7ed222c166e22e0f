/*
 * Checks the CString buffer protocol, where GetBuffer or GetBufferSetLength hands out a writable
 * character array, the caller writes into it, and ReleaseBuffer then sets the length.
 * ReleaseBuffer takes the length either from an explicit count or by scanning to the first NUL.
 * Cases cover a Windows API filling the buffer, requests that grow but never shrink, cutting and
 * extending to a set length, and Preallocate reserving room. Each test builds its own strings, and
 * the only order the code needs is to call GetBuffer, write, and call ReleaseBuffer before the
 * string is read again.
 */
#include <atlstr.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace
{
TEST(CStringBuffer, WindowsApiFillsBufferAndReleaseFindsTheEnd)
{
    wchar_t expected[MAX_PATH] = {};
    // Fetching the folder into a plain array first gives an independent value to compare the
    // CString result against.
    ASSERT_GT(GetWindowsDirectoryW(expected, MAX_PATH), 0u);

    // Starting from longer text shows that ReleaseBuffer() cuts at the NUL the API wrote, not at
    // the old length.
    CString folder(L"previous, longer than nothing");
    const UINT length = GetWindowsDirectoryW(folder.GetBuffer(MAX_PATH), MAX_PATH);
    folder.ReleaseBuffer();
    EXPECT_EQ(static_cast<int>(length), folder.GetLength());
    EXPECT_STREQ(expected, folder);

    CStringA narrow;
    const UINT narrowLength = GetWindowsDirectoryA(narrow.GetBuffer(MAX_PATH), MAX_PATH);
    // Passing the count the API returned sets the length directly instead of searching for a NUL.
    narrow.ReleaseBuffer(static_cast<int>(narrowLength));
    EXPECT_EQ(static_cast<int>(narrowLength), narrow.GetLength());
}

TEST(CStringBuffer, ReleaseWithExplicitLengthIgnoresWhatFollows)
{
    CString text;
    wchar_t* buffer = text.GetBuffer(6);
    wmemcpy(buffer, L"abcdef", 6); // no terminating NUL written
    text.ReleaseBuffer(3);
    EXPECT_EQ(3, text.GetLength());
    EXPECT_STREQ(L"abc", text);
}

TEST(CStringBuffer, ReleaseWithoutLengthStopsAtTheFirstNul)
{
    CString text(L"abcdef");
    text.GetBuffer()[2] = L'\0';
    text.ReleaseBuffer(-1);
    EXPECT_EQ(2, text.GetLength());
    EXPECT_STREQ(L"ab", text);
}

TEST(CStringBuffer, GrowingKeepsTheTextAndTerminates)
{
    CString text(L"abc");
    wchar_t* buffer = text.GetBuffer(100);
    EXPECT_EQ(0, wmemcmp(buffer, L"abc", 3));
    buffer[3] = L'd';
    // GetBuffer(100) leaves room for 100 characters plus a terminator, so index 100 is writable.
    buffer[100] = L'\0'; // the slot after the requested length is part of the buffer
    text.ReleaseBuffer();
    EXPECT_STREQ(L"abcd", text);

    // A request below the current length neither shortens nor moves the text.
    CString same(L"abcdef");
    // Index 5 lies inside the six existing characters even though only 2 were requested.
    same.GetBuffer(2)[5] = L'F';
    same.ReleaseBuffer();
    EXPECT_STREQ(L"abcdeF", same);
}

TEST(CStringBuffer, SetLengthCutsOrExtends)
{
    CString shorter(L"abcdefgh");
    shorter.GetBufferSetLength(5);
    shorter.ReleaseBuffer();
    EXPECT_STREQ(L"abcde", shorter);

    CStringA longer("ab");
    char* buffer = longer.GetBufferSetLength(4);
    buffer[2] = 'c';
    buffer[3] = 'd';
    // GetBufferSetLength(4) puts a NUL at index 4, so reading buffer[4] before the release is
    // valid.
    EXPECT_EQ('\0', buffer[4]);
    longer.ReleaseBuffer();
    EXPECT_STREQ("abcd", longer);
}

TEST(CStringBuffer, PreallocateChangesNoText)
{
    CString text(L"keep");
    text.Preallocate(4096);
    EXPECT_STREQ(L"keep", text);
    const wchar_t* before = text.GetString();
    text.Append(std::wstring(4000, L'x').c_str());
    // The 4 original characters plus 4000 more fit in the 4096 reserved, so the pointer taken
    // before Append still matches.
    EXPECT_EQ(before, text.GetString()); // no reallocation within the preallocated room
}
} // namespace
