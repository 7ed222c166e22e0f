#pragma once
// Logging an exception where none may leave: the install's clean-up and recovery steps, which
// run when something has already gone wrong and must end whatever happens.

// Call inside a catch block only: logs `step` and what the exception being handled says. Throws
// nothing, even when the log line itself cannot be made (out of memory).
void LogCaughtFailure(const char* step) noexcept;
