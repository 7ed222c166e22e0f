#pragma once
// Retrying a step that may fail for a moment (a file still held by a scanner, a signature
// check racing a writer).
#include <cstdint>
#include <functional>

// Returns 0 for success, else a code of the task's own.
using RepeatableTask = std::function<std::uint32_t()>;

// Runs the task up to three times, 3000 ms apart, until it returns 0. Each failure but the
// last is logged as a warning. Returns the last run's code.
std::uint32_t TryTaskRepeatedly(const RepeatableTask& task);
