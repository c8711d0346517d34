// Which files the settings store trusts: never a symbolic link (at the store
// or its -wal and -shm companions), never another user's file or one that
// group or others may write; and what it says when it refuses one. Real
// SQLite files; a second user when the tests run as root.

#include "link/NtRegistry.h"
#include "support/OtherUser.h"
#include "support/RegistryLog.h"
#include "support/StoreFixtures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A SQLite file that is not ours: one table, one row.
void MakeForeignDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES('theirs');", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A store with one value, closed.
void MakeStore(const QString& path)
{
    RegistryStore store(path);
    ASSERT_TRUE(store.Writable());
    auto id = store.CreateKey("Software\\Pavrin");
    ASSERT_TRUE(id);
    ASSERT_TRUE(store.SetValue(*id, "Speed", {REG_DWORD, QByteArray("\x19\0\0\0", 4)}));
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(RegistryTrust, LinksAreNeverFollowed)
{
    struct Case {
        const char* what;
        const char* link;       // planted beside the store, pointing at the victim
        bool victimExists;
        bool storeExists;
    } cases[] = {
        {"store path to another SQLite file", "", true, false},
        {"store path to nothing", "", false, false},
        {"-wal to another file", "-wal", true, true},
        {"-shm to another file", "-shm", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString store = dir.filePath("registry.db"), victim = dir.filePath("victim.db");
        if (c.storeExists) MakeStore(store);
        if (c.victimExists) MakeForeignDatabase(victim);
        const QByteArray before = ReadFile(victim);
        ASSERT_TRUE(QFile::link(victim, store + c.link));

        RegistryLog log;
        {
            SharedStoreAt shared(store);
            EXPECT_FALSE(RegistryStore::Shared().Ok());
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EnsureSettingsKey();
            EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)), RegistryVariant(std::int32_t(7)));
        }
        const auto lines = RegistryLog::Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("symbolic link"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find((store + c.link).toStdString() + " is"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("damaged"), std::string::npos) << lines[0];

        EXPECT_EQ(QFile::exists(victim), c.victimExists);
        EXPECT_EQ(ReadFile(victim), before);
        EXPECT_TRUE(QFileInfo(store + c.link).isSymLink());
    }
}

TEST(RegistryTrust, LinkedFolderAboveTheStoreIsTheUsersOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("linked")));
    {
        RegistryStore store(dir.filePath("linked/registry.db"));
        EXPECT_TRUE(store.Writable()) << store.Failure().toStdString();
        EXPECT_TRUE(store.CreateKey("Software\\Pavrin"));
    }
    RegistryStore real(dir.filePath("real/registry.db"));
    EXPECT_TRUE(real.FindKey("Software\\Pavrin"));
}

TEST(RegistryTrust, StoreThatGroupOrOthersMayWriteIsRefused)
{
    struct Case {
        mode_t mode;
        bool used;
    } cases[] = {
        {0600, true}, {0644, true}, {0640, true}, {0604, true},
        {0660, false}, {0620, false}, {0606, false}, {0602, false}, {0666, false},
    };
    for (const Case& c : cases) {
        const QString mode = QString("%1").arg(uint(c.mode), 4, 8, QLatin1Char('0'));
        SCOPED_TRACE(mode.toStdString());
        QTemporaryDir dir;
        const QString store = dir.filePath("registry.db");
        MakeStore(store);
        ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), c.mode), 0);
        const QByteArray before = ReadFile(store);

        RegistryLog log;
        {
            SharedStoreAt shared(store);
            EXPECT_EQ(RegistryStore::Shared().Ok(), c.used);
            EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)),
                      RegistryVariant(std::int32_t(c.used ? 25 : 7)));
            if (!c.used) WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
        }
        const auto lines = RegistryLog::Take();
        if (c.used) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("writable by group or others"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("mode " + mode.toStdString()), std::string::npos) << lines[0];
        EXPECT_EQ(ModeOf(store), c.mode);  // never tightened
        EXPECT_EQ(ReadFile(store), before);
    }
}

TEST(RegistryTrust, AnotherUsersStoreIsRefusedAndLeftAsItIs)
{
    auto other = OtherUser::Get();
    if (!other) GTEST_SKIP() << "not root: no second user to own a store";
    for (mode_t mode : {mode_t(0600), mode_t(0644)}) {
        QTemporaryDir dir;
        const QString store = dir.filePath("registry.db");
        MakeStore(store);
        ASSERT_EQ(::chown(QFile::encodeName(store).constData(), other->uid, other->gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), mode), 0);
        const QByteArray before = ReadFile(store);

        RegistryLog log;
        {
            SharedStoreAt shared(store);
            EXPECT_FALSE(RegistryStore::Shared().Ok());
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)), RegistryVariant(std::int32_t(7)));
        }
        const auto lines = RegistryLog::Take();
        ASSERT_EQ(lines.size(), 1u);
        const std::string modeText = mode == 0600 ? "mode 0600" : "mode 0644";
        EXPECT_NE(lines[0].find("belongs to user " + other->name), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(modeText), std::string::npos) << lines[0];

        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(store).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, other->uid);  // never taken over
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadFile(store), before);
        EXPECT_FALSE(QFile::exists(store + "-wal"));
    }
}

TEST(RegistryTrust, DamagedStoreIsOneLineSaidOnce)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("registry.db");
    MakeTornStore(store);
    RegistryLog log;
    {
        SharedStoreAt shared(store);
        for (int i = 0; i < 3; ++i) {
            ReadRegistryValue("Software\\Pavrin", "V1", std::int32_t(3));
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EnsureSettingsKey();
        }
        EXPECT_EQ(RegistryStore::Shared().Failure().count('\n'), 0);
    }
    const auto lines = RegistryLog::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
}

}  // namespace
