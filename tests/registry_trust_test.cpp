// Which files the settings store trusts: never a symbolic link (at the store
// or its -wal and -shm companions), never another user's file or one that
// group or others may write; and what it says when it refuses one. Real
// SQLite files; a second user when the tests run as root.

#include "link/NtRegistry.h"
#include "support/OtherUser.h"
#include "support/CategoryLog.h"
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

// An empty array when the file cannot be opened, so a missing victim reads the same before and
// after.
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
    // The store is closed when the function returns, so the tests open a file no connection holds.
    // Speed is stored as a four-byte REG_DWORD, and the tests that accept the store read it back
    // as 25.
    RegistryStore store(path);
    ASSERT_TRUE(store.Writable());
    auto id = store.CreateKey("Software\\Pavrin");
    ASSERT_TRUE(id);
    ASSERT_TRUE(store.SetValue(*id, "Speed", {REG_DWORD, QByteArray("\x19\0\0\0", 4)}));
}

// lstat gives the mode of a link itself rather than its target. The result is 0 when the call
// fails, since st starts zeroed.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Covers a link at the store path, pointing to a database or to nothing, and a link at the -wal or
// -shm name beside a real store. Each is refused with one log line naming the link, and not as
// damage. Writes, EnsureSettingsKey and reads do nothing. The victim keeps its bytes, or stays
// absent, and the link stays in place.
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
        // With an empty suffix the link takes the store's own path; otherwise it sits at the
        // companion's name beside the real store.
        ASSERT_TRUE(QFile::link(victim, store + c.link));

        CategoryLog log("pavrin.registry");
        {
            SharedStoreAt shared(store);
            EXPECT_FALSE(RegistryStore::Shared().Ok());
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EnsureSettingsKey();
            EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)), RegistryVariant(std::int32_t(7)));
        }
        const auto lines = CategoryLog::Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("symbolic link"), std::string::npos) << lines[0];
        // The path followed by " is" checks that the message names that exact link.
        EXPECT_NE(lines[0].find((store + c.link).toStdString() + " is"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("damaged"), std::string::npos) << lines[0];

        // A dangling link's target must not be created by following it.
        EXPECT_EQ(QFile::exists(victim), c.victimExists);
        EXPECT_EQ(ReadFile(victim), before);
        EXPECT_TRUE(QFileInfo(store + c.link).isSymLink());
    }
}

// A link in a folder above the store is accepted: the store opened through linked/ writes into
// real/, where a second store finds the key.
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

// Rows where group or others may only read are used; any group or others write bit leads to
// refusal. For example, 0604 is used and 0602 refused.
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
        // Four octal digits, so 0644 is shown as "0644", the form the log line must contain.
        const QString mode = QString("%1").arg(uint(c.mode), 4, 8, QLatin1Char('0'));
        SCOPED_TRACE(mode.toStdString());
        QTemporaryDir dir;
        const QString store = dir.filePath("registry.db");
        MakeStore(store);
        ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), c.mode), 0);
        const QByteArray before = ReadFile(store);

        CategoryLog log("pavrin.registry");
        {
            SharedStoreAt shared(store);
            EXPECT_EQ(RegistryStore::Shared().Ok(), c.used);
            EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)),
                      RegistryVariant(std::int32_t(c.used ? 25 : 7)));
            // A write is tried only on refused stores, and the byte check below proves it changed
            // nothing.
            if (!c.used) WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
        }
        const auto lines = CategoryLog::Take();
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

// Runs only as root, with the store given to another user. Both modes are refused with a line
// naming the owner and the mode. Ownership, mode and bytes stay as they were, and no -wal file
// appears.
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

        CategoryLog log("pavrin.registry");
        {
            SharedStoreAt shared(store);
            EXPECT_FALSE(RegistryStore::Shared().Ok());
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)), RegistryVariant(std::int32_t(7)));
        }
        const auto lines = CategoryLog::Take();
        ASSERT_EQ(lines.size(), 1u);
        // The loop holds only these two modes, so the conditional covers both.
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

// Three rounds of reads, writes and EnsureSettingsKey on a torn store still give one log line, and
// neither the line nor Failure contains a line break.
TEST(RegistryTrust, DamagedStoreIsOneLineSaidOnce)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("registry.db");
    MakeTornStore(store);
    CategoryLog log("pavrin.registry");
    {
        SharedStoreAt shared(store);
        for (int i = 0; i < 3; ++i) {
            ReadRegistryValue("Software\\Pavrin", "V1", std::int32_t(3));
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EnsureSettingsKey();
        }
        EXPECT_EQ(RegistryStore::Shared().Failure().count('\n'), 0);
    }
    const auto lines = CategoryLog::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
}

// Runs sql on the SQLite file at path, as another program would.
void RunSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// PRAGMA application_id and user_version of the file at path.
std::pair<std::int64_t, std::int64_t> Marks(const QString& path)
{
    sqlite3* db = nullptr;
    std::pair<std::int64_t, std::int64_t> marks{-1, -1};
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (auto [sql, mark] : {std::pair{"PRAGMA application_id", &marks.first}, std::pair{"PRAGMA user_version", &marks.second}}) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            if (sqlite3_step(st) == SQLITE_ROW) *mark = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return marks;
}

// A SQLite file of another program is never taken as the store nor written
// into: one that holds tables of its own, beside ours or not, or one that
// another program marked as its own. It is refused as a damaged store is.
TEST(RegistryTrust, AnotherProgramsDatabaseIsRefusedAndLeftAsItIs)
{
    struct Case {
        const char* what;
        const char* sql;        // run on the file after it was made
        bool ourTables;         // the file was a store of ours first
        const char* says;
    } cases[] = {
        {"a table of its own", "CREATE TABLE x(a); INSERT INTO x VALUES(1)", false, "another program's table x"},
        {"ours and one of its own", "CREATE TABLE x(a)", true, "another program's table x"},
        {"a view of its own", "CREATE VIEW v AS SELECT 1", true, "another program's view v"},
        {"another application id", "PRAGMA application_id=123", false, "application id 123"},
        {"ours under another application id", "PRAGMA application_id=123", true, "application id 123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString store = dir.filePath("registry.db");
        if (c.ourTables) MakeStore(store);
        RunSql(store, c.sql);
        const QByteArray before = ReadFile(store);
        for (auto mode : {RegistryStore::OpenMode::ReadWrite, RegistryStore::OpenMode::ReadOnly}) {
            CategoryLog log("pavrin.registry");
            {
                RegistryStore opened(store, mode);
                EXPECT_FALSE(opened.Ok());
                EXPECT_FALSE(opened.CreateKey("Software\\Pavrin"));
                EXPECT_FALSE(opened.FindKey(""));
            }
            if (mode == RegistryStore::OpenMode::ReadWrite) {
                SharedStoreAt shared(store);
                EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "Speed", std::int32_t(7)),
                          RegistryVariant(std::int32_t(7)));
                WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
                EnsureSettingsKey();
            }
            const auto lines = CategoryLog::Take();
            // Two opens in the ReadWrite pass, each saying its refusal once, and one open in the
            // ReadOnly pass.
            ASSERT_EQ(lines.size(), mode == RegistryStore::OpenMode::ReadWrite ? 2u : 1u);
            for (const std::string& line : lines) {
                EXPECT_NE(line.find("not a settings store"), std::string::npos) << line;
                EXPECT_NE(line.find(c.says), std::string::npos) << line;
                EXPECT_NE(line.find("are not saved"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(ReadFile(store), before);
        EXPECT_FALSE(QFile::exists(store + "-wal"));
    }
}

// A store is marked as ours when it is made; an empty file, or a database
// without tables, may become one. A store made before the mark existed is
// taken, and gets the mark with its first write.
TEST(RegistryTrust, StoresAreMarkedAsOursWhenMadeOrFirstWritten)
{
    // The pair every new or written store must carry as application_id and user_version.
    const std::pair<std::int64_t, std::int64_t> ours{RegistryStore::kApplicationId, RegistryStore::kLayoutVersion};
    EXPECT_EQ(RegistryStore::kApplicationId, 0x5056524E);   // "PVRN"
    QTemporaryDir dir;
    struct Case {
        const char* what;
        void (*make)(const QString& path);
    } fresh[] = {
        {"no file", [](const QString&) {}},
        {"an empty file", [](const QString& path) { QFile f(path); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }},
        {"no tables", [](const QString& path) { RunSql(path, "CREATE TABLE t(a); DROP TABLE t"); }},
    };
    // A missing file, an empty file and a database without tables are each opened writable and
    // stamped with both marks, even though nothing is written.
    for (const Case& c : fresh) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, named after its label, such as "no file.db".
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".db");
        c.make(path);
        {
            RegistryStore store(path);
            EXPECT_TRUE(store.Writable()) << store.Failure().toStdString();
        }
        EXPECT_EQ(Marks(path), ours);
    }

    // A store as made before: our tables, no mark.
    const QString old = dir.filePath("old.db");
    MakeStore(old);
    // Zeroing both marks makes the file look like a store from before the marks existed.
    RunSql(old, "PRAGMA application_id=0; PRAGMA user_version=0");
    {
        RegistryStore store(old);
        ASSERT_TRUE(store.Writable()) << store.Failure().toStdString();
        auto id = store.FindKey("Software\\Pavrin");
        ASSERT_TRUE(id);
        EXPECT_TRUE(store.GetValue(*id, "Speed"));
    }
    EXPECT_EQ(Marks(old), (std::pair<std::int64_t, std::int64_t>{0, 0}));   // reading marks nothing
    {
        RegistryStore store(old);
        auto id = store.FindKey("Software\\Pavrin");
        ASSERT_TRUE(id);
        // The first write is what stamps the old store.
        ASSERT_TRUE(store.SetValue(*id, "Speed", {REG_DWORD, QByteArray("\x1a\0\0\0", 4)}));
    }
    EXPECT_EQ(Marks(old), ours);
    // The stamped store is accepted again and holds the value written before.
    RegistryStore again(old);
    EXPECT_TRUE(again.Writable());
    auto id = again.FindKey("Software\\Pavrin");
    ASSERT_TRUE(id);
    EXPECT_EQ(again.GetValue(*id, "Speed")->data, QByteArray("\x1a\0\0\0", 4));
}

}  // namespace
