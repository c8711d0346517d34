#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SharedMemory.h"
#include "support/SharedNamespace.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string ShmPath(const std::string& name) { return "/dev/shm" + SharedMemory::SystemName(name); }

// True when a /proc link or maps path names exactly this object.
bool NamesObject(std::string_view path, const std::string& name)
{
    const std::string p = ShmPath(name);
    return path == p || path == p + " (deleted)";
}

// How many mappings of the object this process holds.
int CountMappings(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find('/');
        if (at != std::string::npos && NamesObject(std::string_view(line).substr(at), name))
            ++n;
    }
    return n;
}

// How many descriptors of this process refer to the object.
int CountDescriptors(const std::string& name)
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && NamesObject(target.string(), name))
            ++n;
    }
    return n;
}

// The inode of the object mapped at `data`, from /proc/self/maps; 0 if none.
ino_t MappedInode(const void* data)
{
    std::ifstream maps("/proc/self/maps");
    const auto wanted = reinterpret_cast<std::uintptr_t>(data);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev;
        unsigned long long inode = 0;
        fields >> range >> perms >> offset >> dev >> inode;
        if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == wanted)
            return ino_t(inode);
    }
    return 0;
}

// True when the object's name still leads to the object mapped at `data`.
bool NameLeadsTo(const std::string& name, const void* data)
{
    struct stat st {};
    return lstat(ShmPath(name).c_str(), &st) == 0 && st.st_ino == MappedInode(data) && st.st_ino != 0;
}

// Leaves an object as a process that crashed would: a file of the name that
// nobody holds, its bytes set to `fill`.
void PlantUnheldObject(const std::string& name, std::size_t size, std::uint8_t fill)
{
    const int fd = ::open(ShmPath(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<std::uint8_t> bytes(size, fill);
    ASSERT_EQ(::write(fd, bytes.data(), size), ssize_t(size));
    ::close(fd);
}

// Runs body in a forked child and returns its exit code (or 128 + signal).
template <typename Body>
int RunInChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each test gets fresh names and removes every object it named, pass or fail.
class SharedMemoryTest : public ::testing::Test {
protected:
    ~SharedMemoryTest() override
    {
        for (const std::string& n : names_) {
            SharedMemory::Unlink(n);
            std::error_code ec;
            std::filesystem::remove(ShmPath(n), ec);   // a symlink a test planted
        }
    }

    std::string NewName()
    {
        static int counter = 0;
        names_.push_back("PavrinShmTest" + std::to_string(getpid()) + "_" + std::to_string(++counter));
        return names_.back();
    }

private:
    std::vector<std::string> names_;
};

TEST_F(SharedMemoryTest, CreateTwiceReportsAlreadyExistsAndLeavesTheFirstAlone)
{
    const std::string name = NewName();
    SharedMemory first = SharedMemory::CreateExclusive(name, 4096);
    ASSERT_TRUE(first.IsValid()) << first.ErrorText();
    EXPECT_EQ(first.Error(), 0);
    EXPECT_TRUE(first.ErrorText().empty());
    EXPECT_EQ(first.Name(), name);
    static_cast<std::uint8_t*>(first.Data())[100] = 0x5A;

    SharedMemory second = SharedMemory::CreateExclusive(name, 8192);
    EXPECT_FALSE(second.IsValid());
    EXPECT_TRUE(second.AlreadyExists());
    EXPECT_EQ(second.FailureKind(), SharedMemory::Failure::AlreadyExists);
    EXPECT_EQ(second.Error(), EEXIST);
    EXPECT_EQ(second.ErrorText(), SharedMemory::SystemMessage(EEXIST));
    EXPECT_EQ(second.Data(), nullptr);

    // The existing object kept its size and contents.
    SharedMemory again = SharedMemory::OpenExisting(name, 4096);
    ASSERT_TRUE(again.IsValid()) << again.ErrorText();
    EXPECT_EQ(static_cast<std::uint8_t*>(again.Data())[100], 0x5A);
    EXPECT_EQ(std::filesystem::file_size(ShmPath(name)), 4096u);
}

TEST_F(SharedMemoryTest, CreatedObjectIsZeroedSizedAndPrivateWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0777)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        const std::string name = NewName();
        const std::size_t size = 3 * 4096 + 17;
        const mode_t old = umask(mask);
        SharedMemory m = SharedMemory::CreateExclusive(name, size);
        umask(old);
        ASSERT_TRUE(m.IsValid()) << m.ErrorText();
        EXPECT_EQ(m.Size(), size);

        struct stat st {};
        ASSERT_EQ(stat(ShmPath(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(std::size_t(st.st_size), size);

        const auto* bytes = static_cast<const std::uint8_t*>(m.Data());
        EXPECT_EQ(std::count(bytes, bytes + size, 0), std::ptrdiff_t(size));
    }
}

TEST_F(SharedMemoryTest, OpenMissingFailsWithNotFound)
{
    const std::string name = NewName();
    SharedMemory m = SharedMemory::OpenExisting(name, 4096);
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.FailureKind(), SharedMemory::Failure::NotFound);
    EXPECT_EQ(m.Error(), ENOENT);
    EXPECT_EQ(m.ErrorText(), std::strerror(ENOENT));
    EXPECT_EQ(m.Name(), name);
}

TEST_F(SharedMemoryTest, OpenMapsOnlyWhenTheObjectIsLargeEnough)
{
    const std::string name = NewName();
    SharedMemory owner = SharedMemory::CreateExclusive(name, 8192);
    ASSERT_TRUE(owner.IsValid()) << owner.ErrorText();

    struct Case {
        std::size_t asked;
        bool opens;
    };
    for (const Case c : {Case {1, true}, Case {4096, true}, Case {8192, true}, Case {8193, false},
                         Case {33177600, false}}) {
        SCOPED_TRACE(c.asked);
        SharedMemory m = SharedMemory::OpenExisting(name, c.asked);
        ASSERT_EQ(m.IsValid(), c.opens) << m.ErrorText();
        EXPECT_EQ(CountMappings(name), c.opens ? 2 : 1);
        EXPECT_EQ(CountDescriptors(name), c.opens ? 2 : 1);
        if (c.opens) {
            EXPECT_EQ(m.Size(), c.asked);
        } else {
            EXPECT_EQ(m.FailureKind(), SharedMemory::Failure::TooSmall);
            EXPECT_EQ(m.Error(), EINVAL);
            EXPECT_EQ(m.ErrorText(), "mapping smaller than " + std::to_string(c.asked) + " bytes");
            EXPECT_EQ(m.Data(), nullptr);
            EXPECT_EQ(m.Size(), 0u);
        }
    }
}

TEST_F(SharedMemoryTest, BadNamesAndSizesAreRejected)
{
    for (const std::string& bad : {std::string(), std::string("a/b"), std::string("/PavrinMap0"),
                                  std::string(255, 'x'), std::string("a\0b", 3)}) {
        SCOPED_TRACE(bad);
        SharedMemory c = SharedMemory::CreateExclusive(bad, 4096);
        EXPECT_FALSE(c.IsValid());
        EXPECT_EQ(c.FailureKind(), SharedMemory::Failure::Other);
        EXPECT_EQ(c.Error(), EINVAL);
        EXPECT_EQ(SharedMemory::OpenExisting(bad, 4096).Error(), EINVAL);
        EXPECT_EQ(SharedMemory::Unlink(bad), EINVAL);
    }
    const std::string name = NewName();
    EXPECT_EQ(SharedMemory::CreateExclusive(name, 0).Error(), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(ShmPath(name)));
    ASSERT_TRUE(SharedMemory::CreateExclusive(name, 16).IsValid());
    EXPECT_EQ(SharedMemory::OpenExisting(name, 0).Error(), EINVAL);
}

TEST_F(SharedMemoryTest, ASymlinkInPlaceOfTheObjectIsNotFollowed)
{
    const std::string target = NewName();
    const std::string link = NewName();
    SharedMemory real = SharedMemory::CreateExclusive(target, 4096);
    ASSERT_TRUE(real.IsValid()) << real.ErrorText();
    std::filesystem::create_symlink(ShmPath(target), ShmPath(link));

    SharedMemory m = SharedMemory::OpenExisting(link, 4096);
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.Error(), ELOOP);
    EXPECT_EQ(CountMappings(target), 1);
}

TEST_F(SharedMemoryTest, TwoMappingsShowTheSameBytes)
{
    const std::string name = NewName();
    SharedMemory a = SharedMemory::CreateExclusive(name, 8192);
    ASSERT_TRUE(a.IsValid()) << a.ErrorText();
    SharedMemory b = SharedMemory::OpenExisting(name, 8192);
    ASSERT_TRUE(b.IsValid()) << b.ErrorText();
    ASSERT_NE(a.Data(), b.Data());

    auto* wa = static_cast<std::uint32_t*>(a.Data());
    auto* wb = static_cast<std::uint32_t*>(b.Data());
    std::atomic_ref<std::uint32_t>(wa[0]).store(0x11223344u, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(wb[2047]).store(0xCAFEF00Du, std::memory_order_relaxed);
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(wb[0]).load(std::memory_order_relaxed), 0x11223344u);
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(wa[2047]).load(std::memory_order_relaxed), 0xCAFEF00Du);
}

TEST_F(SharedMemoryTest, AnotherProcessSeesAndChangesTheBytes)
{
    const std::string name = NewName();
    SharedMemory m = SharedMemory::CreateExclusive(name, 4096);
    ASSERT_TRUE(m.IsValid()) << m.ErrorText();
    auto* words = static_cast<std::uint32_t*>(m.Data());
    std::atomic_ref<std::uint32_t>(words[0]).store(41u, std::memory_order_relaxed);

    // fork() and waitpid() order the accesses on both sides; the words are
    // atomics all the same, as all shared bytes are.
    const int rc = RunInChild([&] {
        SharedMemory child = SharedMemory::OpenExisting(name, 4096);
        if (!child.IsValid())
            return 2;
        auto* w = static_cast<std::uint32_t*>(child.Data());
        const std::uint32_t seen = std::atomic_ref<std::uint32_t>(w[0]).load(std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t>(w[1]).store(seen + 1, std::memory_order_relaxed);
        return seen == 41u ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(words[1]).load(std::memory_order_relaxed), 42u);
}

TEST_F(SharedMemoryTest, AnObjectOfAnotherUserIsRefusedAndNotMapped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make an object as another user";
    const std::string name = NewName();
    const int rc = RunInChild([&] {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            return 2;
        SharedMemory made = SharedMemory::CreateExclusive(name, 4096);
        _exit(made.IsValid() ? 0 : 3);   // leaves the object behind, held by nobody
    });
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(stat(ShmPath(name).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);

    SharedMemory m = SharedMemory::OpenExisting(name, 4096);
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.FailureKind(), SharedMemory::Failure::ForeignOwner);
    EXPECT_EQ(m.Error(), EPERM);
    EXPECT_NE(m.ErrorText().find("nobody (uid 65534)"), std::string::npos) << m.ErrorText();
    EXPECT_EQ(CountMappings(name), 0);
    EXPECT_EQ(CountDescriptors(name), 0);
    // Creating it is no way round, and nobody's object is never taken for
    // one left behind: it stays, and the refusal names its owner again.
    SharedMemory c = SharedMemory::CreateExclusive(name, 4096);
    EXPECT_EQ(c.FailureKind(), SharedMemory::Failure::ForeignOwner);
    EXPECT_EQ(c.ErrorText(), m.ErrorText());
    EXPECT_TRUE(std::filesystem::exists(ShmPath(name)));
}

// An object lives as long as some process has it open, and goes with the
// last one, as a named mapping did on the original platform.
TEST_F(SharedMemoryTest, AnObjectOutlivesItsCreatorWhileAnotherProcessHoldsIt)
{
    const std::string name = NewName();
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        SharedMemory made = SharedMemory::CreateExclusive(name, 4096);
        if (!made.IsValid())
            _exit(2);
        static_cast<std::uint8_t*>(made.Data())[7] = 0x77;
        char c = 'x';
        if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1)
            _exit(3);
        _exit(0);   // the process end, not a destructor, gives up `made`
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        SharedMemory opened = SharedMemory::OpenExisting(name, 4096);
        ASSERT_TRUE(opened.IsValid()) << opened.ErrorText();
        ASSERT_EQ(::write(done[1], &c, 1), 1);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The creator is gone; our hold keeps the object and its bytes.
        EXPECT_TRUE(NameLeadsTo(name, opened.Data()));
        EXPECT_EQ(static_cast<std::uint8_t*>(opened.Data())[7], 0x77);
        SharedMemory third = SharedMemory::OpenExisting(name, 4096);
        ASSERT_TRUE(third.IsValid()) << third.ErrorText();
        EXPECT_EQ(static_cast<std::uint8_t*>(third.Data())[7], 0x77);
    }
    EXPECT_FALSE(std::filesystem::exists(ShmPath(name)));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// What a crashed process leaves (killed holding it, or a bare file of the
// name) counts as absent: an opener removes it, a creator replaces it.
TEST_F(SharedMemoryTest, AnObjectNobodyHoldsCountsAsAbsent)
{
    const std::string killedName = NewName();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        SharedMemory made = SharedMemory::CreateExclusive(killedName, 4096);
        char c = 'x';
        if (!made.IsValid() || ::write(ready[1], &c, 1) != 1)
            _exit(2);
        for (;;) pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(std::filesystem::exists(ShmPath(killedName)));   // left behind by the kill

    SharedMemory opened = SharedMemory::OpenExisting(killedName, 4096);
    EXPECT_EQ(opened.FailureKind(), SharedMemory::Failure::NotFound);
    EXPECT_EQ(opened.ErrorText(), SharedMemory::SystemMessage(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(ShmPath(killedName)));

    const std::string planted = NewName();
    PlantUnheldObject(planted, 8192, 0xAB);
    SharedMemory made = SharedMemory::CreateExclusive(planted, 4096);
    ASSERT_TRUE(made.IsValid()) << made.ErrorText();
    EXPECT_TRUE(NameLeadsTo(planted, made.Data()));
    const auto* bytes = static_cast<const std::uint8_t*>(made.Data());
    EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096);   // a new object, not the old bytes
    EXPECT_EQ(std::filesystem::file_size(ShmPath(planted)), 4096u);
    // The private name it was made under is gone.
    for (const auto& entry : std::filesystem::directory_iterator(SharedMemory::Folder()))
        EXPECT_EQ(entry.path().filename().string().find(".pavrin-new-" + std::to_string(getpid()) + "-"),
                  std::string::npos) << entry.path();
}

// One process creates and closes the object over and over while another
// opens and closes it: whoever holds it finds its name leading to it, so
// nothing is removed while held, and an opener never gets a stub.
TEST_F(SharedMemoryTest, CreatingWhileAnotherProcessOpensRemovesNothingHeld)
{
    const std::string name = NewName();
    constexpr int kRounds = 200;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto start = [&](auto body) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1);   // EOF: both go at once
            _exit(body());
        }
        return pid;
    };
    const pid_t creator = start([&] {
        int bad = 0;
        for (int round = 0; round < kRounds; ++round) {
            SharedMemory m = SharedMemory::CreateExclusive(name, 4096);
            if (m.IsValid()) {
                bad += !NameLeadsTo(name, m.Data());
                sched_yield();
                bad += !NameLeadsTo(name, m.Data());
            } else if (!m.AlreadyExists()) {
                ++bad;
            }
        }
        return std::min(bad, 100);
    });
    const pid_t opener = start([&] {
        int bad = 0;
        for (int round = 0; round < 4 * kRounds; ++round) {
            SharedMemory m = SharedMemory::OpenExisting(name, 4096);
            if (m.IsValid()) {
                // While we hold it, its name leads to it.
                bad += !NameLeadsTo(name, m.Data());
            } else if (m.FailureKind() != SharedMemory::Failure::NotFound) {
                ++bad;
            }
        }
        return std::min(bad, 100);
    });
    ::close(go[0]);
    ::close(go[1]);
    int status = 0;
    waitpid(creator, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "creator saw its held object lose its name";
    waitpid(opener, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opener saw its held object lose its name";
    EXPECT_FALSE(std::filesystem::exists(ShmPath(name)));
}

// A creator killed at any moment, also while it makes an object under its
// private name, leaves nothing that outlasts the next creator: whoever
// creates removes first every object being made whose maker is gone (it
// holds no lock on it any more), and the objects of the real names left
// unheld are replaced as before.
TEST_F(SharedMemoryTest, CreatorsKilledAtAnyMomentLeaveNothingOnceTheNextOneRan)
{
    SharedNamespace shm;
    constexpr int kKills = 30;
    constexpr std::size_t kSize = 32u << 20;   // a frame object's size
    const std::string name = "PavrinShmKilled";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 20000);   // microseconds after the child runs
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            char c = 'x';
            if (::write(ready[1], &c, 1) != 1) _exit(2);
            for (;;) SharedMemory made = SharedMemory::CreateExclusive(name, kSize);
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(useconds_t(moment(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Each child's own creates remove what the killed ones left, so this
    // counts what the last kills left (without that removal, what all did).
    const std::size_t leftPrivate = shm.Objects(".pavrin-new-").size();
    std::printf("%d kills left %zu objects under a private name before the next creator ran\n", kKills, leftPrivate);
    {
        SharedMemory next = SharedMemory::CreateExclusive(name, kSize);
        ASSERT_TRUE(next.IsValid()) << next.ErrorText();
        EXPECT_EQ(shm.Objects(), std::vector<std::string>{shm.Prefix() + name});
    }
    EXPECT_EQ(shm.Objects(), std::vector<std::string>{});
}

TEST_F(SharedMemoryTest, MovingHandsOverTheMappingAndDestroyingReleasesIt)
{
    const std::string name = NewName();
    {
        SharedMemory a = SharedMemory::CreateExclusive(name, 4096);
        ASSERT_TRUE(a.IsValid()) << a.ErrorText();
        void* data = a.Data();

        SharedMemory b(std::move(a));
        EXPECT_FALSE(a.IsValid());   // NOLINT(bugprone-use-after-move): the moved-from state is the point
        EXPECT_EQ(b.Data(), data);
        EXPECT_EQ(b.Size(), 4096u);

        SharedMemory c = SharedMemory::OpenExisting(name, 4096);
        ASSERT_TRUE(c.IsValid());
        c = std::move(b);   // c's own mapping goes, b's comes
        EXPECT_EQ(c.Data(), data);
        EXPECT_EQ(CountMappings(name), 1);
        EXPECT_EQ(CountDescriptors(name), 1);
    }
    EXPECT_EQ(CountMappings(name), 0);
    EXPECT_EQ(CountDescriptors(name), 0);
    // The object went with its last user.
    EXPECT_FALSE(std::filesystem::exists(ShmPath(name)));
    EXPECT_EQ(SharedMemory::OpenExisting(name, 4096).FailureKind(), SharedMemory::Failure::NotFound);
}

} // namespace
