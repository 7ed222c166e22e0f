#pragma once
// The client takes narrow texts in the thread's ANSI code page; these bring them to the
// forms it stores. Both return empty text when the conversion fails.
#include <string>

namespace ravorar2
{

std::wstring AnsiToWide(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

} // namespace ravorar2
