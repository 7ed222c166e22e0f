/*
 * Rethrows the exception in hand to read its message, then logs it with the step, letting nothing
 * escape.
 */
#include "CaughtFailure.h"

#include "ProcessLogger.h"

#include <exception>
#include <string>

void LogCaughtFailure(const char* step) noexcept
{
    try
    {
        std::string what = "not a standard exception";
        try
        {
            // Outside a catch block this terminates.
            throw;
        }
        catch (const std::exception& failure)
        {
            what = failure.what();
        }
        catch (...)
        {
        }
        GetLogger().Error(std::string(step) + " fail: " + what);
    }
    catch (...)
    {
        // Nothing is left to tell it with.
    }
}
