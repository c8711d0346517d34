#include <atomic>
#include <cerrno>
#include <filesystem>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/Tick.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string ShmPath(const std::string& name) { return "/dev/shm" + SharedMemory::SystemName(name); }

// The exit code of a finished child, or 128 + the signal that ended it.
int ExitCode(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same, but a child that has not ended within a generous bound (a
// hang, say a mutex that is never given up) is killed and gives -1.
int ExitCodeWithin(pid_t pid, std::uint32_t limitMs = 30000)
{
    int status = 0;
    for (std::uint32_t waited = 0; waited < limitMs; waited += 10) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -2;
        SleepMs(10);
    }
    kill(pid, SIGKILL);
    ExitCode(pid);
    return -1;
}

template <typename Body>
pid_t StartChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// A pipe whose write end, once closed, releases every child blocked on the
// read end at the same moment; also used by a child to say "I hold it".
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (fd[0] >= 0)
            close(std::exchange(fd[0], -1));
    }
    void CloseWrite()
    {
        if (fd[1] >= 0)
            close(std::exchange(fd[1], -1));
    }
    bool WaitByte() const
    {
        char c = 0;
        ssize_t n;
        while ((n = read(fd[0], &c, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }
    void SendByte() const
    {
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = write(fd[1], &c, 1);
    }
};

class NamedMutexTest : public ::testing::Test {
protected:
    ~NamedMutexTest() override
    {
        for (const std::string& n : names_)
            SharedMemory::Unlink(n);
    }

    std::string NewName()
    {
        static int counter = 0;
        names_.push_back("PavrinMutexTest" + std::to_string(getpid()) + "_" + std::to_string(++counter));
        return names_.back();
    }

private:
    std::vector<std::string> names_;
};

TEST_F(NamedMutexTest, CreatesAPrivateObjectThatASecondOpenerShares)
{
    const std::string name = NewName();
    NamedMutex first(name);
    ASSERT_TRUE(first.IsValid()) << first.ErrorText();
    EXPECT_EQ(first.Error(), 0);
    EXPECT_TRUE(first.ErrorText().empty());
    EXPECT_EQ(first.Name(), name);

    struct stat st {};
    ASSERT_EQ(stat(ShmPath(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    NamedMutex second(name);
    ASSERT_TRUE(second.IsValid()) << second.ErrorText();
    // Opening must not re-initialise: a held mutex stays held, so another
    // thread cannot release what this one holds.
    ASSERT_EQ(first.Acquire(), NamedMutex::AcquireResult::Acquired);
    bool releasedElsewhere = true;
    std::thread([&] { releasedElsewhere = second.Release(); }).join();
    EXPECT_FALSE(releasedElsewhere);
    EXPECT_TRUE(second.Release());   // same thread, other handle, same mutex
}

TEST_F(NamedMutexTest, TheHoldingThreadMayAcquireAgainAndReleasesAsOften)
{
    const std::string name = NewName();
    // In a child, so that a mutex that does not nest fails instead of hanging.
    const pid_t pid = StartChild([&] {
        NamedMutex m(name);
        if (!m.IsValid())
            return 2;
        if (m.Release())   // not held
            return 3;
        if (m.Acquire() != NamedMutex::AcquireResult::Acquired)
            return 4;
        {
            NamedMutexLock inner(m);
            if (!inner.OwnsLock() || inner.Abandoned())
                return 5;
        }
        if (!m.Release())
            return 6;
        return m.Release() ? 7 : 0;   // released as often as acquired: no longer held
    });
    EXPECT_EQ(ExitCodeWithin(pid), 0);
}

// How the holder goes away without releasing.
enum class Death { Killed, Exited };

class NamedMutexAbandonTest : public NamedMutexTest, public ::testing::WithParamInterface<Death> {
protected:
    // A child process takes the mutex and goes away holding it, as the
    // parameter says.
    void DieHolding(const std::string& name)
    {
        Pipe held;
        const Death death = GetParam();
        const pid_t pid = StartChild([&] {
            NamedMutex m(name);
            if (m.Acquire() != NamedMutex::AcquireResult::Acquired)
                return 2;
            held.SendByte();
            if (death == Death::Exited)
                return 0;   // exits holding it, after m has been destroyed (unmapped) too
            for (;;)
                pause();
        });
        held.CloseWrite();
        ASSERT_TRUE(held.WaitByte());
        if (death == Death::Killed)
            kill(pid, SIGKILL);
        ASSERT_EQ(ExitCodeWithin(pid), death == Death::Killed ? 128 + SIGKILL : 0);
    }
};

TEST_P(NamedMutexAbandonTest, TheNextAcquireTakesOverAndReportsAbandoned)
{
    const std::string name = NewName();
    // Somebody else has the mutex open all along, so it outlives its holder.
    NamedMutex keeper(name);
    ASSERT_TRUE(keeper.IsValid()) << keeper.ErrorText();
    ASSERT_NO_FATAL_FAILURE(DieHolding(name));

    // The taker runs in a child of its own, so that a mutex that is never
    // given up fails the test instead of hanging it.
    const pid_t taker = StartChild([&] {
        NamedMutex m(name);
        if (!m.IsValid())
            return 2;
        {
            NamedMutexLock lock(m);
            if (!lock.OwnsLock() || !lock.Abandoned())
                return 3;
        }
        // Made consistent again: later holders see an ordinary mutex.
        if (m.Acquire() != NamedMutex::AcquireResult::Acquired || !m.Release())
            return 4;
        return 0;
    });
    EXPECT_EQ(ExitCodeWithin(taker), 0);
}

// With nobody else holding it, a mutex goes with the process that died
// holding it: the next user finds no object and makes a fresh, free mutex.
TEST_P(NamedMutexAbandonTest, WithNoOtherUserTheMutexGoesWithItsHolder)
{
    const std::string name = NewName();
    ASSERT_NO_FATAL_FAILURE(DieHolding(name));

    const pid_t taker = StartChild([&] {
        NamedMutex m(name);
        if (!m.IsValid())
            return 2;
        NamedMutexLock lock(m);
        return lock.Result() == NamedMutex::AcquireResult::Acquired ? 0 : 3;
    });
    EXPECT_EQ(ExitCodeWithin(taker), 0);
    EXPECT_FALSE(std::filesystem::exists(SharedMemory::SystemPath(name)));
}

INSTANTIATE_TEST_SUITE_P(Holder, NamedMutexAbandonTest, ::testing::Values(Death::Killed, Death::Exited),
                         [](const auto& info) { return info.param == Death::Killed ? "Killed" : "Exited"; });

TEST_F(NamedMutexTest, AThreadThatEndsHoldingItAbandonsIt)
{
    const std::string name = NewName();
    const pid_t pid = StartChild([&] {
        NamedMutex m(name);
        if (!m.IsValid())
            return 2;
        NamedMutex::AcquireResult first = NamedMutex::AcquireResult::Failed;
        std::thread([&] { first = m.Acquire(); }).join();
        if (first != NamedMutex::AcquireResult::Acquired)
            return 3;
        if (m.Acquire() != NamedMutex::AcquireResult::Abandoned || !m.Release())
            return 4;
        return 0;
    });
    EXPECT_EQ(ExitCodeWithin(pid), 0);
}

// Processes that start at the same moment all create-or-open the mutex, then
// increment a shared counter under it by a load and a separate store: any
// creation race or hole in the exclusion shows as lost updates.
TEST_F(NamedMutexTest, ContendingProcessesLoseNoUpdates)
{
    struct Case {
        int processes;
        int rounds;
    };
    for (const Case c : {Case {2, 20000}, Case {8, 4000}}) {
        SCOPED_TRACE(c.processes);
        const std::string name = NewName();
        const std::string counterName = NewName();
        SharedMemory counterMemory = SharedMemory::CreateExclusive(counterName, sizeof(std::uint64_t));
        ASSERT_TRUE(counterMemory.IsValid()) << counterMemory.ErrorText();
        std::atomic_ref<std::uint64_t> counter(*static_cast<std::uint64_t*>(counterMemory.Data()));

        Pipe start;
        std::vector<pid_t> children;
        for (int p = 0; p < c.processes; ++p) {
            children.push_back(StartChild([&] {
                start.CloseWrite();
                start.WaitByte();   // EOF: every child goes at once
                NamedMutex m(name);
                if (!m.IsValid())
                    return 2;
                for (int i = 0; i < c.rounds; ++i) {
                    NamedMutexLock lock(m);
                    if (lock.Result() != NamedMutex::AcquireResult::Acquired)
                        return 3;
                    // Relaxed is enough: the mutex orders these accesses.
                    const std::uint64_t v = counter.load(std::memory_order_relaxed);
                    if (i % 64 == 0)
                        sched_yield();   // widen the window a broken lock would leave
                    counter.store(v + 1, std::memory_order_relaxed);
                }
                return 0;
            }));
        }
        start.CloseWrite();
        for (const pid_t pid : children)
            EXPECT_EQ(ExitCodeWithin(pid), 0);
        EXPECT_EQ(counter.load(std::memory_order_relaxed), std::uint64_t(c.processes) * std::uint64_t(c.rounds));
    }
}

TEST_F(NamedMutexTest, AnObjectOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make an object as another user";
    const std::string name = NewName();
    const pid_t pid = StartChild([&] {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            return 2;
        NamedMutex made(name);
        _exit(made.IsValid() ? 0 : 3);   // leaves the object behind, held by nobody
    });
    ASSERT_EQ(ExitCode(pid), 0);

    NamedMutex m(name);
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.Error(), EPERM);
    EXPECT_NE(m.ErrorText().find("uid 65534"), std::string::npos) << m.ErrorText();
    EXPECT_EQ(m.Acquire(), NamedMutex::AcquireResult::Failed);
    EXPECT_FALSE(m.Release());
    NamedMutexLock lock(m);
    EXPECT_FALSE(lock.OwnsLock());
}

// Objects of the name that are not a finished mutex: the opener waits its
// bounded while for the creator, then gives up instead of using them.
TEST_F(NamedMutexTest, AnObjectThatNeverBecomesAMutexIsNotUsed)
{
    struct Case {
        std::size_t size;
        int error;
        const char* text;
    };
    for (const Case c : {Case {64, ETIMEDOUT, "never initialised"}, Case {4, EINVAL, "mapping smaller than"}}) {
        SCOPED_TRACE(c.size);
        const std::string name = NewName();
        SharedMemory stub = SharedMemory::CreateExclusive(name, c.size);   // all zero: not ready
        ASSERT_TRUE(stub.IsValid()) << stub.ErrorText();
        NamedMutex m(name);
        EXPECT_FALSE(m.IsValid());
        EXPECT_EQ(m.Error(), c.error);
        EXPECT_NE(m.ErrorText().find(c.text), std::string::npos) << m.ErrorText();
    }
}

TEST_F(NamedMutexTest, MovingKeepsTheMutexAndEmptiesTheSource)
{
    const std::string name = NewName();
    NamedMutex a(name);
    ASSERT_TRUE(a.IsValid()) << a.ErrorText();
    ASSERT_EQ(a.Acquire(), NamedMutex::AcquireResult::Acquired);
    NamedMutex b(std::move(a));
    EXPECT_FALSE(a.IsValid());   // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(a.Acquire(), NamedMutex::AcquireResult::Failed);
    EXPECT_TRUE(b.IsValid());
    EXPECT_TRUE(b.Release());   // the same mutex, still held by this thread
}

} // namespace
