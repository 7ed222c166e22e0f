#pragma once
// Text that nobody can foresee: for a name that a less privileged user must not be able to take
// first, in a folder that user can fill.
#include <string>

namespace YCommon
{

// `bytes` bytes from the system's random number generator, as lower-case hexadecimal (two digits a
// byte). Empty when the generator fails.
std::wstring RandomHexText(std::size_t bytes);

} // namespace YCommon
