/*
 * Checks CLock and CLockGuard with three kinds of lock: an empty name, a fresh mutex name, and a
 * name whose mutex cannot be created, all expected to behave alike. Each test runs under a
 * Watchdog and steers a second std::thread through Signal objects. The thread sets one Signal when
 * it gets the lock and waits on another before letting go. A BLOCKED_MS wait that sees no signal
 * is read as the thread being kept out. Waits expected to succeed use GRANTED_MS through
 * ScaledBound. Names from UniqueMutexName keep tests from meeting each other's mutexes.
 */
#include "Lock.h"
#include "time_scale.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace
{

// Short enough to keep the run quick, long enough that a waiting thread would have got in.
constexpr DWORD BLOCKED_MS = 200;
constexpr DWORD GRANTED_MS = 5000;

// Joins the process id and a per-call counter, e.g. process 1234 gives YLibraryLockTest_1234_1
// then YLibraryLockTest_1234_2, so names differ between calls and between test processes running
// at once.
CString UniqueMutexName()
{
    static int counter = 0;
    CString name;
    name.Format(L"YLibraryLockTest_%lu_%d", ::GetCurrentProcessId(), ++counter);
    return name;
}

struct LockKind
{
    const char* label;
    // Called once per test, so each test gets a new name from UniqueMutexName.
    CString (*name)();
};

const LockKind LOCK_KINDS[] = {
    {"CriticalSection", [] { return CString(); }},
    {"NamedMutex", [] { return UniqueMutexName(); }},
    // A namespace that does not exist: the mutex cannot be created (error 3).
    {"NameThatCannotBeCreated", [] { return L"NoSuchNamespace\\" + UniqueMutexName(); }},
};

class LockKindTest : public ::testing::TestWithParam<LockKind>
{
};

TEST_P(LockKindTest, OwnerMayLockAgainAndOthersWaitForItsLastUnlock)
{
    const Watchdog watchdog;
    CLock lock(GetParam().name());
    lock.Lock();
    lock.Lock();

    Signal acquired;
    Signal letGo;
    // The thread captures lock and the signals by reference, so it is joined before they leave
    // scope; it unlocks only after letGo, keeping the lock held until the main thread has finished
    // its checks.
    std::thread other([&] {
        lock.Lock();
        acquired.Set();
        letGo.WaitFor(test_support::ScaledBound(GRANTED_MS));
        lock.Unlock();
    });

    EXPECT_FALSE(acquired.WaitFor(BLOCKED_MS)) << "another thread got a held lock";
    lock.Unlock();
    EXPECT_FALSE(acquired.WaitFor(BLOCKED_MS)) << "one Unlock released a lock taken twice";
    lock.Unlock();
    EXPECT_TRUE(acquired.WaitFor(test_support::ScaledBound(GRANTED_MS)))
        << "the last Unlock did not release the lock";

    letGo.Set();
    other.join();
}

TEST_P(LockKindTest, GuardReleasesWhenAnExceptionLeavesItsScope)
{
    const Watchdog watchdog;
    CLock lock(GetParam().name());
    try
    {
        CLockGuard guard(lock);
        throw std::runtime_error("leaves the scope");
    }
    catch (const std::runtime_error&)
    {
    }

    Signal acquired;
    std::thread other([&] {
        // This guard can only be taken once the first guard's destructor ran during unwinding; had
        // it not, the main thread would still own the lock.
        CLockGuard guard(lock);
        acquired.Set();
    });
    EXPECT_TRUE(acquired.WaitFor(test_support::ScaledBound(GRANTED_MS)));
    other.join();
}

// Each label becomes the test suffix, e.g.
// Kinds/LockKindTest.GuardReleasesWhenAnExceptionLeavesItsScope/NamedMutex.
INSTANTIATE_TEST_SUITE_P(Kinds, LockKindTest, ::testing::ValuesIn(LOCK_KINDS),
                         [](const ::testing::TestParamInfo<LockKind>& info) {
                             return std::string(info.param.label);
                         });

TEST(NamedLock, TwoObjectsOfOneNameExcludeEachOther)
{
    const Watchdog watchdog;
    const CString name = UniqueMutexName();
    CLock first(name);
    first.Lock();

    Signal secondAcquired;
    Signal secondLetGo;
    std::thread secondHolder([&] {
        CLock second(name);
        second.Lock();
        secondAcquired.Set();
        secondLetGo.WaitFor(test_support::ScaledBound(GRANTED_MS));
        second.Unlock();
    });
    EXPECT_FALSE(secondAcquired.WaitFor(BLOCKED_MS)) << "the second object ignored the first's hold";
    first.Unlock();
    ASSERT_TRUE(secondAcquired.WaitFor(test_support::ScaledBound(GRANTED_MS)));

    // And the other way round, while the second object holds the mutex.
    Signal firstAcquired;
    // Locks through the first object from a new thread while the second object, on secondHolder,
    // still owns the mutex.
    std::thread firstWaiter([&] {
        first.Lock();
        firstAcquired.Set();
        first.Unlock();
    });
    EXPECT_FALSE(firstAcquired.WaitFor(BLOCKED_MS)) << "the first object ignored the second's hold";
    secondLetGo.Set();
    EXPECT_TRUE(firstAcquired.WaitFor(test_support::ScaledBound(GRANTED_MS)));

    secondHolder.join();
    firstWaiter.join();
}

TEST(NamedLock, HolderThatEndsWithoutUnlockingDoesNotBlockTheNextOne)
{
    const Watchdog watchdog;
    CLock lock(UniqueMutexName());
    // The thread locks and ends without unlocking, leaving the named mutex held by a thread that
    // no longer exists.
    std::thread([&] { lock.Lock(); }).join();

    lock.Lock(); // the abandoned mutex is handed over rather than waited for
    lock.Unlock();
}

} // namespace
