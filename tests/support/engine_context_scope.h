#pragma once
// The update engine's process-wide context, set to a test's own values for the life of the
// object; the earlier values come back afterwards.
#include "EngineContext.h"

namespace test_support
{

class EngineContextScope
{
public:
    EngineContextScope() : m_earlier(GetEngineContext()) {}
    ~EngineContextScope() { GetEngineContext() = m_earlier; }
    EngineContextScope(const EngineContextScope&) = delete;
    EngineContextScope& operator=(const EngineContextScope&) = delete;

    EngineContext* operator->() const { return &GetEngineContext(); }

private:
    EngineContext m_earlier;
};

} // namespace test_support
