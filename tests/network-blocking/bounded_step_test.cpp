// A bounded step hands its results to the request when it ends in time; one that outlives the
// request's wait ends alone on its pool thread and is freed there, and one whose request has
// already ended never runs.
#include "BoundedStep.h"
#include "delayed_event.h"
#include "time_scale.h"
#include "unique_handle.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace NetworkLibrary;

namespace
{

// What a test step did, and on which thread it was freed.
struct StepRecord
{
    test_support::UniqueHandle finish{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    test_support::UniqueHandle freed{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> ran{false};
    std::atomic<DWORD> freedOnThread{0};
};

// Waits until the test lets it finish (ten seconds at most).
class CTestStep final : public CBoundedStep
{
public:
    explicit CTestStep(StepRecord& record) : m_record(record) {}
    ~CTestStep() override
    {
        m_record.freedOnThread = ::GetCurrentThreadId();
        ::SetEvent(m_record.freed.get());
    }

    int result = 0;

private:
    void Run() noexcept override
    {
        m_record.ran = true;
        ::WaitForSingleObject(m_record.finish.get(), test_support::ScaledBound(10000));
        result = 42;
    }

    StepRecord& m_record;
};

TEST(BoundedStep, ResultsGoToTheRequestOrWithTheStep)
{
    enum class Freed
    {
        SomewhereOnceDone, // by the request or the pool thread, whichever lets go last
        ByThePoolThread,   // the step outlived the wait
        BeforeTheReturn,   // never started
    };
    const struct
    {
        const char* name;
        bool finishAtOnce;
        DWORD deadlineMs;
        int cancelAfterMs;
        int expected;
        bool runs;
        Freed freed;
    } cases[] = {
        {"ends in time", true, 5000, test_support::DelayedEvent::NEVER, 0, true, Freed::SomewhereOnceDone},
        {"outlives the deadline", false, 300, test_support::DelayedEvent::NEVER, WSAETIMEDOUT, true,
         Freed::ByThePoolThread},
        {"canceled", false, 5000, 300, WSAECANCELLED, true, Freed::ByThePoolThread},
        {"deadline already passed", true, 0, test_support::DelayedEvent::NEVER, WSAETIMEDOUT, false,
         Freed::BeforeTheReturn},
        {"already canceled", true, 5000, 0, WSAECANCELLED, false, Freed::BeforeTheReturn},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepRecord record;
        if (c.finishAtOnce)
            ::SetEvent(record.finish.get());
        const test_support::DelayedEvent cancel(c.cancelAfterMs);
        const CRequestDeadline deadline(c.deadlineMs, cancel.Get());
        int taken = 0;
        const DWORD started = ::GetTickCount();
        const int waited = CBoundedStep::RunWithin(new CTestStep(record), deadline,
                                                   [&](CTestStep& step) { taken = step.result; });
        EXPECT_LT(::GetTickCount() - started, 3000u);
        EXPECT_EQ(waited, c.expected);
        EXPECT_EQ(taken, c.expected == 0 ? 42 : 0) << "results reach the request only from a step that ended";

        if (c.freed == Freed::BeforeTheReturn)
        {
            EXPECT_EQ(::WaitForSingleObject(record.freed.get(), 0), WAIT_OBJECT_0);
        }
        if (c.freed == Freed::ByThePoolThread)
        {
            EXPECT_EQ(::WaitForSingleObject(record.freed.get(), 0), WAIT_TIMEOUT)
                << "freed while still running";
            ::SetEvent(record.finish.get());
        }
        ASSERT_EQ(::WaitForSingleObject(record.freed.get(), test_support::ScaledBound(10000)), WAIT_OBJECT_0)
            << "the step was never freed";
        if (c.freed == Freed::ByThePoolThread)
        {
            EXPECT_NE(record.freedOnThread.load(), ::GetCurrentThreadId());
        }
        EXPECT_EQ(record.ran.load(), c.runs);
    }
}

} // namespace
