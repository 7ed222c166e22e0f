#pragma once
// A process's command line as one text, as GetCommandLineW gives it.

namespace YCommon
{

// What follows the program path at the start of `commandLine` (split by the Windows rules for a
// program path: quoted up to the next quote, else up to white space), its leading white space
// dropped: the arguments as they were given.
const wchar_t* AfterProgramPath(const wchar_t* commandLine);

} // namespace YCommon
