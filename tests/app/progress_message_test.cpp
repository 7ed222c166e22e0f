/*
 * Checks the progress block that travels from a worker to a window. MakeProgressMessage packs a
 * percent and a narrow copy of the text, PostProgressMessage sends it as WM_UPDATE_PROGRESS with
 * the block in wParam and lParam 0, and AdoptProgressMessage takes the block back on the receiving
 * side. The receiver must remove the message before adopting.
 */
#include <gtest/gtest.h>

#include <string>

#include "ProgressMessage.h"

namespace
{
TEST(ProgressMessage, TextFitsWithItsTerminatorOrIsDropped)
{
    struct Case
    {
        const char* what;
        std::wstring text;
        std::string expected;
    };
    // 259 characters plus the terminator fill the text field exactly; 260 no longer leave room, so
    // the whole text is dropped rather than cut.
    const Case cases[] = {
        {"short path", L"C:\\a\\b.dll", "C:\\a\\b.dll"},
        {"259 bytes fit", std::wstring(259, L'x'), std::string(259, 'x')},
        {"260 bytes do not", std::wstring(260, L'x'), ""},
        {"far too long", std::wstring(5000, L'x'), ""},
        {"empty", L"", ""},
    };
    for (const Case& c : cases)
    {
        const auto message = MakeProgressMessage(40, c.text.c_str());
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->percent, 40) << c.what;
        EXPECT_EQ(std::string(message->text), c.expected) << c.what;
    }
    // A null text still yields a block: the percent is kept and the text starts with its
    // terminator.
    const auto none = MakeProgressMessage(100, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->percent, 100);
    EXPECT_EQ(none->text[0], '\0');
}

// A window that keeps the blocks it receives, as the dialog does.
class Receiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // HWND_MESSAGE makes a window that is never shown but owns a queue on this thread, so the
        // test can peek what was posted to it.
        m_hWnd = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(m_hWnd, nullptr);
    }
    void TearDown() override
    {
        if (::IsWindow(m_hWnd))
        {
            ::DestroyWindow(m_hWnd);
        }
    }
    HWND m_hWnd = nullptr;
};

TEST_F(Receiver, PostedBlockArrivesWhole)
{
    ASSERT_TRUE(PostProgressMessage(m_hWnd, 75, L"C:\\x.dll"));
    MSG msg{};
    // The filter takes only this message, and PM_REMOVE keeps it from staying in the queue after
    // the test.
    ASSERT_TRUE(::PeekMessageW(&msg, m_hWnd, WM_UPDATE_PROGRESS, WM_UPDATE_PROGRESS, PM_REMOVE));
    EXPECT_EQ(msg.lParam, 0);
    const auto message = AdoptProgressMessage(msg.wParam);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->percent, 75);
    EXPECT_STREQ(message->text, "C:\\x.dll");
}

TEST_F(Receiver, PostToAWindowThatIsGoneFails)
{
    ::DestroyWindow(m_hWnd);
    // With no text given the post has nothing to leak into; the handle alone makes it fail.
    EXPECT_FALSE(PostProgressMessage(m_hWnd, 10));
    // A null window would post to this thread's own queue, where nobody takes the block.
    EXPECT_FALSE(PostProgressMessage(nullptr, 10));
    MSG msg{};
    // A failed post must leave no message on this thread's queue.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_UPDATE_PROGRESS, WM_UPDATE_PROGRESS, PM_REMOVE));
}

TEST(ProgressMessage, NoBlockIsNothing)
{
    // A zero wParam means no block was sent, and adopting it gives null.
    EXPECT_EQ(AdoptProgressMessage(0), nullptr);
}
} // namespace
