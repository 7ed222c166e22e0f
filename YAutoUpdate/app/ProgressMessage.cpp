#include "ProgressMessage.h"

#include <new>

std::unique_ptr<ProgressMessage> MakeProgressMessage(int percent, const wchar_t* text)
{
    std::unique_ptr<ProgressMessage> message(new (std::nothrow) ProgressMessage{});
    if (message == nullptr)
    {
        return nullptr;
    }
    message->percent = percent;
    if (text != nullptr)
    {
        // A text that does not fit makes the conversion fail; it may have written part of the
        // buffer by then, so the text is cleared again.
        const int written = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, message->text,
                                                  static_cast<int>(sizeof(message->text)), nullptr, nullptr);
        if (written == 0)
        {
            message->text[0] = '\0';
        }
    }
    return message;
}

bool PostProgressMessage(HWND hDialog, int percent, const wchar_t* text)
{
    if (hDialog == nullptr)
    {
        return false; // a null window means this thread's own queue, where nobody takes the block
    }
    std::unique_ptr<ProgressMessage> message = MakeProgressMessage(percent, text);
    if (message == nullptr)
    {
        return false;
    }
    if (!::PostMessageW(hDialog, WM_UPDATE_PROGRESS, reinterpret_cast<WPARAM>(message.get()), 0))
    {
        return false; // nobody will receive the block: it dies here
    }
    message.release(); // the dialog's now
    return true;
}

std::unique_ptr<ProgressMessage> AdoptProgressMessage(WPARAM wParam) noexcept
{
    return std::unique_ptr<ProgressMessage>(reinterpret_cast<ProgressMessage*>(wParam));
}
