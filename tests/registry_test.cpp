// The settings store and the registry helpers, on real SQLite files.

#include "link/CardFormat.h"
#include "link/NtRegistry.h"
#include "support/CategoryLog.h"
#include "support/SessionDevices.h"
#include "support/SmallFileSystem.h"
#include "support/StoreFixtures.h"
#include "support/TempRegistry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The settings key as an absolute path with its leading backslash. PutRaw strips that backslash
// with mid(1), and the helpers under test take it either way: WritesKeepTheirTypes writes through
// kKey.mid(1) and reads through kKey, and both reach the same key.
const QString kKey = QStringLiteral("\\Software\\Pavrin\\DecklinkCard");

// Plants a value with an explicit registry type and raw bytes, so tests can store data the typed
// writers would never make, such as a two-byte REG_DWORD. The key is opened with creation allowed.
// A failed ASSERT here returns only from PutRaw, not from the calling test.
void PutRaw(const QString& key, const QString& name, std::uint32_t type, const QByteArray& data)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key.mid(1), true));
    ASSERT_TRUE(reg.WriteRaw(name, {type, data}));
}

// The four bytes of v as memcpy copies them, in host byte order. On a little-endian host,
// Dword(300) is 2C 01 00 00 and Dword(0xFFFFFFFB) is FB FF FF FF.
QByteArray Dword(std::uint32_t v)
{
    QByteArray d(4, '\0');
    std::memcpy(d.data(), &v, 4);
    return d;
}

// Gives an empty array when the file cannot be opened. A before/after comparison of a file that
// never existed therefore compares two empty arrays.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::string IntegrityCheck(const QString& path)
{
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        // Only the first row is read: a sound database yields the single row "ok", so any other
        // text is the first problem found.
        verdict = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "error";
        sqlite3_finalize(st);
    }
    // Runs even when the open failed, because sqlite3_open_v2 can hand back a handle that still
    // has to be released.
    sqlite3_close(db);
    return verdict;
}

// Each test gets its own TempRegistry. The tests expect temp.Store(), a default TRegistry and the
// free helpers such as ReadRegistryValue to all reach the same file.
class RegistryTest : public ::testing::Test {
protected:
    TempRegistry temp;
};

// The kind held by the default variant decides how the stored value is read. A stored type that
// does not fit that kind, a missing value or key, or a damaged payload all return the default
// unchanged.
TEST_F(RegistryTest, ReadRegistryValueFollowsTheDefaultsKind)
{
    PutRaw(kKey, "Text", REG_SZ, TRegistry::Utf16Bytes("1080i50", true));
    PutRaw(kKey, "Speed", REG_DWORD, Dword(300));
    PutRaw(kKey, "Flag", REG_DWORD, Dword(2));
    // A REG_DWORD with only two bytes, too short to be read as an integer.
    PutRaw(kKey, "Short", REG_DWORD, QByteArray(2, '\1'));

    // Each row gives the value name, the default passed in and the variant expected back.
    struct Case {
        const char* name;
        RegistryVariant def;
        RegistryVariant want;
    } cases[] = {
        {"Text", std::int32_t(7), std::int32_t(7)},             // REG_SZ with an integer default
        {"Speed", std::uint8_t(25), std::int32_t(300)},         // 8-bit default, the caller narrows
        {"Speed", std::uint32_t(1), std::int32_t(300)},
        {"Speed", std::uint16_t(1), std::int32_t(300)},
        {"Flag", false, true},                                  // non-zero DWORD is true
        {"Speed", QByteArray("x"), QByteArray("x")},            // DWORD read as 8-bit text
        {"Text", QByteArray("x"), QByteArray("1080i50")},
        {"Text", QString("x"), QString("1080i50")},
        {"Speed", 2.5, 2.5},                                    // other kinds are not read
        {"Missing", std::int32_t(4), std::int32_t(4)},
        {"Short", std::int32_t(4), std::int32_t(4)},            // damaged DWORD of 2 bytes
    };
    // A failing row prints the variant index of its default, so the kind that failed can be seen.
    for (const Case& c : cases) {
        EXPECT_EQ(ReadRegistryValue(kKey, c.name, c.def), c.want) << c.name << " kind " << c.def.index();
    }
    EXPECT_EQ(ReadRegistryValue("\\No\\Such\\Key", "Speed", std::int32_t(9)), RegistryVariant(std::int32_t(9)));
}

// ReadWideValue decodes UTF-16 from REG_SZ, REG_EXPAND_SZ and REG_BINARY; a REG_DWORD gives the
// default. Traced from the rows: the 11-byte REG_SZ holds five whole units plus a stray byte, and
// "Hell" is expected, so for a string the last whole unit is dropped as its terminator would be.
// The 7-byte REG_BINARY holds three whole units plus a stray byte and keeps all three, "ABC". An
// empty or one-byte string gives "", not the default.
TEST_F(RegistryTest, WideReadsKeepTheByteRules)
{
    struct Case {
        const char* name;
        std::uint32_t type;
        QByteArray data;
        QString want;
    } cases[] = {
        {"Five", REG_SZ, TRegistry::Utf16Bytes("Hello", true), "Hello"},
        {"Empty", REG_SZ, QByteArray(), ""},
        {"OneByte", REG_SZ, QByteArray(1, 'A'), ""},
        {"Odd", REG_SZ, TRegistry::Utf16Bytes("Hello", true).left(11), "Hell"},
        {"Bin7", REG_BINARY, QByteArray("A\0B\0C\0D", 7), "ABC"},
        {"Expand", REG_EXPAND_SZ, TRegistry::Utf16Bytes("%HOME%", true), "%HOME%"},
        {"Dword", REG_DWORD, Dword(5), "default"},
    };
    // All rows are planted before any is read, so each read runs against a key that holds every
    // value.
    for (const Case& c : cases) PutRaw(kKey, c.name, c.type, c.data);
    for (const Case& c : cases) EXPECT_EQ(ReadWideValue(kKey, c.name, "default"), c.want) << c.name;
    // The size check shows the stray seventh byte adds no character: 7 bytes give 3 whole units.
    EXPECT_EQ(ReadWideValue(kKey, "Bin7", "d").size(), 3);
}

// Reads back the raw type and bytes that WriteRegistryValue stores for each variant kind. -5
// becomes the two's-complement DWORD FFFFFFFB; true becomes DWORD 1; an 8-bit value is stored as
// REG_DWORD. An 8-bit QByteArray is widened to UTF-16 REG_SZ with a terminator, and a double is
// not stored at all.
TEST_F(RegistryTest, WritesKeepTheirTypes)
{
    WriteRegistryValue(kKey.mid(1), "I", std::int32_t(-5));
    WriteRegistryValue(kKey, "B", true);
    WriteRegistryValue(kKey, "U8", std::uint8_t(200));
    WriteRegistryValue(kKey, "A", QByteArray("abc"));
    // ü is two bytes in UTF-8 but one UTF-16 unit, so the stored size counts the four characters,
    // not the UTF-8 bytes.
    WriteRegistryValue(kKey, "W", QString::fromUtf8("Grün"));
    WriteRegistryValue(kKey, "D", 1.5);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadRaw("I")->data, Dword(0xFFFFFFFB));
    EXPECT_EQ(reg.ReadRaw("B")->data, Dword(1));
    EXPECT_EQ(reg.ReadRaw("U8")->type, REG_DWORD);
    EXPECT_EQ(reg.ReadRaw("A")->data, TRegistry::Utf16Bytes("abc", true));
    EXPECT_EQ(reg.ReadRaw("W")->type, REG_SZ);
    EXPECT_EQ(reg.ReadRaw("W")->data.size(), 10);  // 2 x (4 + 1)
    EXPECT_FALSE(reg.ValueExists("D"));
    EXPECT_EQ(reg.GetDataSize("W"), 10);
    // GetDataSize reports -1 for a value that does not exist.
    EXPECT_EQ(reg.GetDataSize("D"), -1);
}

// WriteWideValue and a QString WriteRegistryValue never create a missing key, nor any parent on
// the way to it. Once TNtRegistry has created the key, the same call stores the value.
TEST_F(RegistryTest, WideWriteNeverCreatesTheKey)
{
    RegistryStore& store = temp.Store();
    WriteWideValue(kKey, "LayerName0", "Logo");
    EXPECT_FALSE(store.FindKey(kKey));
    // Not even the top-level parent is made as a side effect.
    EXPECT_FALSE(store.FindKey("Software"));
    WriteRegistryValue(kKey, "LayerName0", QString("Logo"));
    EXPECT_FALSE(store.FindKey(kKey));

    // Once the key exists the write lands, with its terminator.
    TNtRegistry().OpenKey(kKey, true);
    WriteWideValue(kKey, "LayerName0", "Logo");
    EXPECT_EQ(ReadWideValue(kKey, "LayerName0", "x"), "Logo");
}

// Key paths and value names match whatever their case. The second write, all in upper case,
// updates the existing value to 6 but leaves both the key and the value spelled as first written.
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase)
{
    WriteRegistryValue("\\Software\\Pavrin\\DecklinkCard", "MixerSpeed", std::int32_t(5));
    WriteRegistryValue("SOFTWARE\\PAVRIN\\DECKLINKCARD", "MIXERSPEED", std::int32_t(6));
    // Case folding is checked beyond ASCII as well: the key is then found as "STRAßE" and the
    // value as "ä".
    WriteRegistryValue(QString::fromUtf8("\\Software\\Straße"), QString::fromUtf8("Ä"), std::int32_t(1));

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\pavrin"));
    // A single child shows that the upper-case path reached the existing key instead of making a
    // second one.
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"DecklinkCard"});
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\pavrin\\decklinkcard"));
    EXPECT_EQ(reg.GetValueNames(), QStringList{"MixerSpeed"});
    // The lower-case name reads the 6 written under "MIXERSPEED".
    EXPECT_EQ(reg.ReadInteger("mixerspeed"), 6);
    EXPECT_EQ(ReadRegistryValue(QString::fromUtf8("\\SOFTWARE\\STRAßE"), QString::fromUtf8("ä"), std::int32_t(0)), RegistryVariant(std::int32_t(1)));
}

// A key opened read-only has KEY_READ access and refuses writes. Typed reads of a value with the
// wrong type return nothing instead of converting, while ReadString of the REG_SZ works. Reopening
// with OpenKey(kKey, false) gives kWriteAccess, and writes then succeed.
TEST_F(RegistryTest, ReadOnlyKeyRefusesWritesAndWrongTypesGiveNothing)
{
    PutRaw(kKey, "Format", REG_SZ, TRegistry::Utf16Bytes("1", true));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.Access(), std::uint32_t(KEY_READ));
    EXPECT_FALSE(reg.WriteInteger("X", 1));
    EXPECT_FALSE(reg.ReadInteger("Format"));
    EXPECT_FALSE(reg.ReadBinaryData("Format"));
    EXPECT_EQ(reg.ReadString("Format"), "1");
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.Access(), TRegistry::kWriteAccess);
    // Masking with KEY_ALL_ACCESS checks only the standard rights, which must be exactly read plus
    // write; bits outside that mask are not checked here.
    EXPECT_EQ(reg.Access() & KEY_ALL_ACCESS, KEY_READ | KEY_WRITE);
    EXPECT_TRUE(reg.WriteInteger("X", 1));
}

// Returns the first entry for the trustee whose allow flag matches, or a default AccessEntry when
// none does.
AccessEntry Entry(const std::vector<AccessEntry>& list, const QString& trustee, bool allow = true)
{
    for (const AccessEntry& e : list)
        if (e.trustee == trustee && e.allow == allow) return e;
    return {};
}

// A key created by OpenKey with creation allowed gets Users read and write plus Administrators
// full access. Parents created on the way keep the inherited Users read-only entry.
TEST_F(RegistryTest, NewKeysGetReadWriteForUsersAndExistingKeysKeepTheirs)
{
    RegistryStore& store = temp.Store();
    TNtRegistry reg;
    // The spaces and dots are part of one path component.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pavrin\\Pavrin Logo v5.0", true));
    auto created = store.GetAccess(*store.FindKey("Software\\Pavrin\\Pavrin Logo v5.0"));
    EXPECT_EQ(Entry(created, "Users").mask, std::uint32_t(KEY_READ | KEY_WRITE));
    EXPECT_EQ(Entry(created, "Administrators").mask, std::uint32_t(KEY_ALL_ACCESS));
    // Parents made on the way inherit without the change.
    EXPECT_EQ(Entry(store.GetAccess(*store.FindKey("Software")), "Users").mask, std::uint32_t(KEY_READ));

    // An existing key opened with CanCreate keeps its access list.
    auto id = *store.FindKey("Software");
    // A deliberately narrow list set on an existing key, so that any rewrite of the list when the
    // key is opened again would show.
    std::vector<AccessEntry> narrow{{true, "Users", KEY_QUERY_VALUE}};
    ASSERT_TRUE(store.SetAccess(id, narrow));
    ASSERT_TRUE(reg.OpenKey("Software", true));
    EXPECT_EQ(store.GetAccess(id), narrow);
}

// SetKeyAccess gives each allow entry at least the requested rights and keeps the list's order.
// Users goes from KEY_READ to KEY_READ | KEY_WRITE. Administrators already covers read and write,
// so it is unchanged, and the Guests deny entry is not touched.
TEST_F(RegistryTest, SetKeyAccessWidensAllowEntriesOnly)
{
    RegistryStore& store = temp.Store();
    auto id = *store.CreateKey("Software\\Pavrin");
    ASSERT_TRUE(store.SetAccess(id, {{true, "Users", KEY_READ},
                                     {true, "Administrators", KEY_ALL_ACCESS},
                                     {false, "Guests", KEY_SET_VALUE}}));
    TNtRegistry reg;
    reg.SetKeyAccess("\\Software\\Pavrin", KEY_READ | KEY_WRITE);
    auto list = store.GetAccess(id);
    ASSERT_EQ(list.size(), 3u);
    // The brackets are needed because the braced initializer would otherwise split into several
    // macro arguments.
    EXPECT_EQ(list[0], (AccessEntry{true, "Users", KEY_READ | KEY_WRITE}));
    EXPECT_EQ(list[1], (AccessEntry{true, "Administrators", KEY_ALL_ACCESS}));
    EXPECT_EQ(list[2], (AccessEntry{false, "Guests", KEY_SET_VALUE}));
    reg.SetKeyAccess("\\No\\Such", KEY_WRITE);  // silently nothing
}

// Called twice to show that a repeated call succeeds and leaves one key. Lookup is by a path with
// a leading backslash and a different case from the one created. IsAbsoluteKey is true only for a
// leading backslash: a trailing one or an empty string does not count.
TEST_F(RegistryTest, EnsureSettingsKeyMakesTheCommonParentWritable)
{
    EnsureSettingsKey();
    EnsureSettingsKey();
    RegistryStore& store = temp.Store();
    auto id = store.FindKey("\\SOFTWARE\\Pavrin");
    ASSERT_TRUE(id);
    EXPECT_EQ(Entry(store.GetAccess(*id), "Users").mask, std::uint32_t(KEY_READ | KEY_WRITE));
    EXPECT_TRUE(IsAbsoluteKey("\\x"));
    EXPECT_FALSE(IsAbsoluteKey("x\\"));
    EXPECT_FALSE(IsAbsoluteKey(""));
}

// With the override variable unset, the store lives under XDG_STATE_HOME. The variables are set
// before ReopenShared so that StorePath reflects them. The folder must be 0700 and the file 0600.
TEST(RegistryFiles, DefaultStoreIsPrivateToTheUser)
{
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    qunsetenv("PAVRIN_REGISTRY");
    RegistryStore::ReopenShared();
    EXPECT_EQ(RegistryStore::StorePath(), state.path() + "/pavrin/registry.db");
    // This write is what makes the folder and the file exist for the stat checks below.
    WriteRegistryValue("Software\\Pavrin", "X", std::int32_t(1));
    struct stat dir {}, file {};
    ASSERT_EQ(::stat((state.path() + "/pavrin").toLocal8Bit().constData(), &dir), 0);
    ASSERT_EQ(::stat(RegistryStore::StorePath().toLocal8Bit().constData(), &file), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    // The shared store is reopened before the variable is unset and the temporary folder goes.
    RegistryStore::ReopenShared();
    qunsetenv("XDG_STATE_HOME");
}

// For both a file that is no database and a torn store, the shared store reports !Ok with a
// non-empty Failure. Reads give the default, and writes and EnsureSettingsKey change nothing. The
// file keeps every byte, and no -wal file appears.
TEST(RegistryFiles, DamagedStoreIsLeftByteForByte)
{
    QTemporaryDir dir;
    // A file that is no database at all, and a real store with a page of
    // garbage in it.
    const QString junk = dir.filePath("junk.db"), torn = dir.filePath("torn.db");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 8192 copies of one byte, so the file has no SQLite header at all.
        f.write(QByteArray(8192, '\x5a'));
    }
    MakeTornStore(torn);
    for (const QString& path : {junk, torn}) {
        const QByteArray before = ReadFile(path);
        qputenv("PAVRIN_REGISTRY", path.toLocal8Bit());
        RegistryStore::ReopenShared();
        EXPECT_FALSE(RegistryStore::Shared().Ok()) << path.toStdString();
        EXPECT_FALSE(RegistryStore::Shared().Failure().isEmpty());
        EXPECT_EQ(ReadRegistryValue("Software\\Pavrin", "V1", std::int32_t(3)), RegistryVariant(std::int32_t(3)));
        WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
        EnsureSettingsKey();
        // Reopening closes the damaged store before the bytes are compared, so anything it would
        // write on close is already on disk.
        RegistryStore::ReopenShared();
        EXPECT_EQ(ReadFile(path), before) << path.toStdString();
        EXPECT_FALSE(QFile::exists(path + "-wal"));
    }
    qunsetenv("PAVRIN_REGISTRY");
    RegistryStore::ReopenShared();
}

// A read-only open of a path whose file or folder is missing fails and creates neither.
TEST(RegistryFiles, ReadOnlyStoreCreatesAndWritesNothing)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath("sub/registry.db"), missingFile = dir.filePath("registry.db");
    for (const QString& path : {missingFolder, missingFile}) {
        RegistryStore store(path, RegistryStore::OpenMode::ReadOnly);
        EXPECT_FALSE(store.Ok());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("sub")));

    // A file in rollback-journal mode stays so, and keeps its bytes (a
    // database without tables: one with tables of its own is refused).
    const QString plain = dir.filePath("plain.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(plain.toLocal8Bit().constData(), &db), SQLITE_OK);
    // Creating and dropping a table leaves a valid SQLite file with an empty schema.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); DROP TABLE t", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const QByteArray before = ReadFile(plain);
    {
        RegistryStore store(plain, RegistryStore::OpenMode::ReadOnly);
        ASSERT_TRUE(store.Ok()) << store.Failure().toStdString();
        EXPECT_FALSE(store.Writable());
        EXPECT_TRUE(store.ReadOnlyCause().isEmpty());  // asked for, not a fault
        EXPECT_FALSE(store.FindKey(""));               // no tables: reads as empty
        EXPECT_FALSE(store.CreateKey("Software"));
        // Apply is refused too, so no path can write through a read-only store.
        EXPECT_FALSE(store.Apply({{RegChange::CreateKey, "Software", {}, {}}}));
    }
    EXPECT_EQ(ReadFile(plain), before);
    // No -wal file means the store did not switch the file to WAL mode.
    EXPECT_FALSE(QFile::exists(plain + "-wal"));
}

// The files of a folder with their sizes.
std::map<std::string, std::uintmax_t> FolderFiles(const std::string& folder)
{
    // Maps each entry name to its size, with 0 for anything that is not a regular file. Comparing
    // two maps therefore catches new entries as well as files that grew.
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

// A store on a file system that is full is read all the same, and nothing
// is written: in WAL mode SQLite cannot make the -shm file it reads
// through, and a store in rollback-journal mode cannot be switched to WAL.
TEST(RegistryFiles, StoreOnAFullFileSystemIsReadAndNothingIsWritten)
{
    // Each case gives a label, whether the file is switched to rollback-journal mode before the
    // test, and the text that must appear in the log line.
    struct Case {
        const char* what;
        bool rollbackJournal;
        const char* cause;   // in the line that says why nothing is saved
    } cases[] = {
        {"WAL", false, "-shm file"},
        {"rollback journal", true, "its file system is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A 512 KiB file system of the test's own. The test is skipped when it cannot be mounted
        // and Require returns false.
        SmallFileSystem fs(512 * 1024);
        if (!session::Require(fs.Mounted(), "a small tmpfs of the test's own (" + fs.Why() + ")"))
            GTEST_SKIP() << fs.Why();
        const QString path = QString::fromStdString(fs.Path()) + "/registry.db";
        const QString logos = QStringLiteral("\\Software\\Pavrin\\Pavrin Logo v5.0");
        {
            // The store is written through the shared store at path, with creation allowed, before
            // the file system is filled.
            SharedStoreAt shared(path);
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(kKey, true));
            ASSERT_TRUE(reg.WriteString("Format", "1"));
            ASSERT_TRUE(reg.OpenKey(logos, true));
            ASSERT_TRUE(reg.WriteInteger("LogoCount", 2));
            ASSERT_TRUE(reg.OpenKey(logos + "\\Logo1", true));
            ASSERT_TRUE(reg.WriteString("Caption", "Weather"));
        }
        // Switched from outside after the store was written, so the store later meets a file it
        // did not put into that mode.
        if (c.rollbackJournal) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        // No -shm file is left, so reading in WAL mode would have to create one on a full file
        // system.
        ASSERT_FALSE(QFile::exists(path + "-shm"));
        // The file list and bytes are taken after the fill; everything that follows must leave
        // both unchanged.
        ASSERT_TRUE(fs.Fill());
        const auto files = FolderFiles(fs.Path());
        const QByteArray bytes = ReadFile(path);

        // Both modes must read the data. Only ReadWrite logs, and it logs exactly one line saying
        // why nothing is saved.
        for (auto mode : {RegistryStore::OpenMode::ReadWrite, RegistryStore::OpenMode::ReadOnly}) {
            SCOPED_TRACE(mode == RegistryStore::OpenMode::ReadWrite ? "read and write" : "read only");
            CategoryLog log("pavrin.registry");
            RegistryStore store(path, mode);
            ASSERT_TRUE(store.Ok()) << store.Failure().toStdString();
            EXPECT_FALSE(store.Writable());
            TRegistry reg(store);
            ASSERT_TRUE(reg.OpenKeyReadOnly(logos));
            EXPECT_EQ(reg.ReadInteger("LogoCount"), 2);
            ASSERT_TRUE(reg.OpenKeyReadOnly(logos + "\\Logo1"));
            EXPECT_EQ(reg.ReadString("Caption"), QStringLiteral("Weather"));
            // Creating a key fails, because nothing can be written.
            EXPECT_FALSE(reg.OpenKey(logos + "\\Logo2", true));
            EXPECT_FALSE(store.Apply({{RegChange::SetValue, "Software", "X", {REG_DWORD, Dword(1)}}}));
            const auto lines = CategoryLog::Take();
            if (mode == RegistryStore::OpenMode::ReadOnly) {
                EXPECT_TRUE(store.ReadOnlyCause().isEmpty());   // asked for: nothing to say
                EXPECT_TRUE(lines.empty()) << lines.front();
                continue;
            }
            // Exactly one line, although both the failed OpenKey and the failed Apply happened
            // after the store was opened.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("cannot be written"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("changes are not saved"), std::string::npos) << lines[0];
        }
        {
            // The program's own reads: the card settings give HD layers.
            SharedStoreAt shared(path);
            EXPECT_EQ(ReadCardFormat(), (CardFormat{1920, 1080, 0}));
            WriteRegistryValue("Software\\Pavrin", "New", std::int32_t(1));
            EnsureSettingsKey();
        }
        // No file was created or grown, including any -wal or -shm file.
        EXPECT_EQ(FolderFiles(fs.Path()), files);
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

// Another process that makes the store's -shm file while this one fails to
// grow its own: played by renaming a file of WAL index bytes over the stub
// at the moment SQLite's write to the stub fails.
struct ShmMadeMeanwhile {
    // Compared with the path that /proc/self/fd gives for the failing descriptor.
    static inline std::string shm;        // the store's -shm file
    // Cleared after the rename, so the rename happens once; the test reads an empty value as proof
    // that the hook ran.
    static inline std::string other;      // the other process's file, renamed over it once
    // The VFS's own calls, kept so the wrappers can call through and the destructor can put them
    // back.
    static inline sqlite3_syscall_ptr realPwrite = nullptr;
    static inline sqlite3_syscall_ptr realPwrite64 = nullptr;
    static inline sqlite3_syscall_ptr realWrite = nullptr;

    // Resolves fd to its path. When the path is the -shm file and a rename is still pending, moves
    // the prepared file over it. errno is saved and restored because the wrapper returns a failure
    // whose errno SQLite will read, and readlink or rename could overwrite it.
    static void Arrive(int fd)
    {
        const int saved = errno;
        char target[4096];
        // readlink writes no terminator, so the string is built from exactly n bytes.
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && !other.empty() && std::string(target, std::size_t(n)) == shm) {
            ::rename(other.c_str(), shm.c_str());
            other.clear();
        }
        errno = saved;
    }
    // Calls the real pwrite and, only when it fails, lets the other process arrive. The original
    // result is returned, so SQLite still sees its write fail.
    static ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset)
    {
        const ssize_t r = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(realPwrite)(fd, data, size, offset);
        if (r < 0)
            Arrive(fd);
        return r;
    }
    // The same as Pwrite, for the 64-bit offset call.
    static ssize_t Pwrite64(int fd, const void* data, size_t size, off64_t offset)
    {
        const ssize_t r =
            reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(realPwrite64)(fd, data, size, offset);
        if (r < 0)
            Arrive(fd);
        return r;
    }
    // The same as Pwrite, for plain write.
    static ssize_t Write(int fd, const void* data, size_t size)
    {
        const ssize_t r = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(realWrite)(fd, data, size);
        if (r < 0)
            Arrive(fd);
        return r;
    }
    // Replaces pwrite, pwrite64 and write in the default VFS for the object's lifetime. The
    // members are static because the replacement calls are plain function pointers with no object
    // to reach.
    ShmMadeMeanwhile()
    {
        // nullptr asks SQLite for the default VFS, the one the store uses unless told otherwise.
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        realPwrite = vfs->xGetSystemCall(vfs, "pwrite");
        realPwrite64 = vfs->xGetSystemCall(vfs, "pwrite64");
        realWrite = vfs->xGetSystemCall(vfs, "write");
        vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite));
        vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite64));
        vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&Write));
    }
    // Puts the saved calls back, so later tests and processes write through the real ones.
    ~ShmMadeMeanwhile()
    {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        vfs->xSetSystemCall(vfs, "pwrite", realPwrite);
        vfs->xSetSystemCall(vfs, "pwrite64", realPwrite64);
        vfs->xSetSystemCall(vfs, "write", realWrite);
    }
};

// On a full file system the store is read without its -shm file; what the
// failed read leaves behind goes, but a -shm file another process made
// meanwhile is its WAL index and stays as that process wrote it.
TEST(RegistryFiles, FullFileSystemReadLeavesAShmFileAnotherProcessMadeMeanwhile)
{
    // Shares the small-file-system setup, and its skip, with the previous test.
    SmallFileSystem fs(512 * 1024);
    if (!session::Require(fs.Mounted(), "a small tmpfs of the test's own (" + fs.Why() + ")"))
        GTEST_SKIP() << fs.Why();
    const QString path = QString::fromStdString(fs.Path()) + "/registry.db";
    {
        SharedStoreAt shared(path);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        ASSERT_TRUE(reg.WriteString("Format", "1"));
    }
    ASSERT_FALSE(QFile::exists(path + "-shm"));
    // Made on the same file system as the store, so renaming it over the -shm file needs no new
    // space once the disk is full.
    const std::string other = fs.Path() + "/other-shm";
    const QByteArray index(32768, '\x5A');
    {
        QFile file(QString::fromStdString(other));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(index), index.size());
    }
    // Filled after the other file exists, so the store's own attempt to grow the -shm file fails.
    ASSERT_TRUE(fs.Fill());
    {
        ShmMadeMeanwhile meanwhile;
        // Set after the constructor and before the store opens, so the first failing write to the
        // -shm file does the rename.
        ShmMadeMeanwhile::shm = (path + "-shm").toStdString();
        ShmMadeMeanwhile::other = other;
        RegistryStore store(path, RegistryStore::OpenMode::ReadWrite);
        ASSERT_TRUE(store.Ok()) << store.Failure().toStdString();
        EXPECT_FALSE(store.Writable());
        // If the rename never happened, the situation under test was not produced, and the result
        // below would prove nothing.
        ASSERT_TRUE(ShmMadeMeanwhile::other.empty()) << "SQLite never failed to grow the -shm file";
    }
    // The file that replaced the stub must outlive the store's close with every byte as written.
    EXPECT_EQ(ReadFile(path + "-shm"), index) << "the other process's -shm file was deleted or changed";
}

// Apply runs a list of changes as one unit. In the failing list, the set and the key delete come
// before the refused root delete, and neither may take effect. why receives the reason. In the
// good list, deleting a missing value or key is no error, and CreateKey makes an empty key.
TEST_F(RegistryTest, ApplyMakesAllChangesOrNone)
{
    RegistryStore& store = temp.Store();
    auto id = *store.CreateKey("Software\\Pavrin\\Old");
    ASSERT_TRUE(store.SetValue(id, "Keep", {REG_DWORD, Dword(1)}));
    const std::vector<RegChange> failing{
        {RegChange::SetValue, "Software\\Pavrin\\New", "A", {REG_DWORD, Dword(2)}},
        {RegChange::DeleteKey, "Software\\Pavrin\\Old", {}, {}},
        {RegChange::DeleteKey, "\\", {}, {}},  // the root: refused, so nothing happens
    };
    QString why;
    EXPECT_FALSE(store.Apply(failing, &why));
    EXPECT_EQ(why, "the root key cannot be deleted");
    EXPECT_FALSE(store.FindKey("Software\\Pavrin\\New"));
    ASSERT_TRUE(store.FindKey("Software\\Pavrin\\Old"));
    EXPECT_TRUE(store.GetValue(id, "Keep"));

    const std::vector<RegChange> good{
        {RegChange::SetValue, "Software\\Pavrin\\New", "A", {REG_DWORD, Dword(2)}},
        {RegChange::DeleteValue, "Software\\Pavrin\\Old", "Keep", {}},
        {RegChange::DeleteValue, "Software\\No\\Such", "X", {}},  // nothing to delete: no error
        {RegChange::DeleteKey, "Software\\No\\Such", {}, {}},
        {RegChange::CreateKey, "Software\\Empty", {}, {}},
    };
    EXPECT_TRUE(store.Apply(good, &why)) << why.toStdString();
    auto made = store.FindKey("Software\\Pavrin\\New");
    ASSERT_TRUE(made);
    // Lower-case "a" finds the value set as "A".
    EXPECT_EQ(store.GetValue(*made, "a")->data, Dword(2));
    EXPECT_FALSE(store.GetValue(id, "Keep"));
    EXPECT_TRUE(store.FindKey("Software\\Empty"));
}

namespace {

// Rows of each table of the store's file, counted from the outside.
std::map<std::string, int> RowCounts(const QString& path)
{
    // Counts the rows of the three tables. A table that cannot be counted gets -1, and the map is
    // empty when the file cannot be opened.
    std::map<std::string, int> counts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* table : {"reg_keys", "reg_values", "reg_access"}) {
            sqlite3_stmt* st = nullptr;
            const std::string sql = std::string("SELECT count(*) FROM ") + table;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
            counts[table] = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return counts;
}

}  // namespace

// A tree of any depth is deleted whole, by DeleteKey and by Apply, with its
// values and access lists, and nothing beside it.
TEST_F(RegistryTest, KeysNestedTwentyThousandDeepAreDeletedWhole)
{
    // The deepest path is Software\Deep plus 19999 levels named k: 20000 keys under Software,
    // which already exists for Beside. Setting one value there adds exactly kDepth rows to
    // reg_keys.
    constexpr int kDepth = 20000;
    RegistryStore& store = temp.Store();
    auto beside = store.CreateKey("Software\\Beside");
    ASSERT_TRUE(beside);
    ASSERT_TRUE(store.SetValue(*beside, "Keep", {REG_DWORD, Dword(1)}));
    // Taken after Beside is made, so every table must return to a count that still includes it.
    const auto before = RowCounts(temp.Path());

    QString deepest = QStringLiteral("Software\\Deep");
    for (int i = 1; i < kDepth; ++i) deepest += QStringLiteral("\\k");
    // The same tree is built twice and removed once by DeleteKey and once by Apply, the latter
    // with the absolute path form.
    for (const bool byApply : {false, true}) {
        SCOPED_TRACE(byApply ? "Apply" : "DeleteKey");
        QString why;
        // One value at the bottom of the tree and one on its second level, so the delete must
        // remove values at both ends.
        ASSERT_TRUE(store.Apply({{RegChange::SetValue, deepest, "V", {REG_DWORD, Dword(2)}},
                                 {RegChange::SetValue, "Software\\Deep\\k", "W", {REG_SZ, QByteArray(4, '\0')}}},
                                &why))
            << why.toStdString();
        EXPECT_EQ(RowCounts(temp.Path())["reg_keys"], before.at("reg_keys") + kDepth);
        if (byApply) {
            EXPECT_TRUE(store.Apply({{RegChange::DeleteKey, "\\Software\\Deep", {}, {}}}, &why)) << why.toStdString();
        } else {
            EXPECT_TRUE(store.DeleteKey("Software\\Deep"));
        }
        EXPECT_FALSE(store.FindKey("Software\\Deep"));
        // Equal counts in reg_keys, reg_values and reg_access show the keys, their values and
        // their access lists all went.
        EXPECT_EQ(RowCounts(temp.Path()), before);
        ASSERT_TRUE(store.FindKey("Software\\Beside"));
        EXPECT_TRUE(store.GetValue(*beside, "Keep"));
    }
    // Checked once both deletions have run.
    EXPECT_EQ(IntegrityCheck(temp.Path()), "ok");
}

// Two forked children, each with its own connection, write 300 values of their own and overwrite
// Common at every step. The parent then expects all 601 names, every value intact, and Common
// equal to the last write of one child: 299 or 1299.
TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing)
{
    const QString path = temp.Path();
    temp.Store().CreateKey("Software\\Pavrin\\Shared");
    constexpr int kWrites = 300;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            RegistryStore store(path);  // a connection of the child's own
            // bad counts failures, and the loop stops at the first.
            int bad = store.Ok() ? 0 : 1;
            for (int i = 0; i < kWrites && !bad; ++i) {
                auto id = store.FindKey("Software\\Pavrin\\Shared");
                // One name per child and step; child 1 at step 7 writes P1_7 = 7.
                bad += !id || !store.SetValue(*id, QString("P%1_%2").arg(k).arg(i), {REG_DWORD, Dword(i)});
                bad += !store.SetValue(*id, "Common", {REG_DWORD, Dword(k * 1000 + i)});
            }
            // _exit leaves the child without running exit handlers or returning into the test
            // framework's copy in the child.
            _exit(bad ? 1 : 0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        waitpid(kid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Pavrin\\Shared"));
    // 2 × 300 own values plus Common gives 601.
    EXPECT_EQ(reg.GetValueNames().size(), 2 * kWrites + 1);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kWrites; ++i) ASSERT_EQ(reg.ReadInteger(QString("P%1_%2").arg(k).arg(i)), i);
    auto common = *reg.ReadInteger("Common");
    EXPECT_TRUE(common == kWrites - 1 || common == 1000 + kWrites - 1);
    EXPECT_EQ(IntegrityCheck(path), "ok");
}

// A forked writer overwrites 1000 values with i + 100000, in index order, and is killed with
// SIGKILL once it has passed i = 50. The file must pass its integrity check, every value must be
// either old or new, and the new ones must form a prefix.
TEST_F(RegistryTest, WriterKilledMidWayLeavesOldOrNewValues)
{
    const QString path = temp.Path();
    constexpr int kValues = 1000;
    auto id = *temp.Store().CreateKey("Software\\Pavrin\\Kill");
    for (int i = 0; i < kValues; ++i) ASSERT_TRUE(temp.Store().SetValue(id, QString("V%1").arg(i), {REG_DWORD, Dword(i)}));

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        RegistryStore store(path);
        for (int i = 0; i < kValues; ++i) {
            store.SetValue(id, QString("V%1").arg(i), {REG_DWORD, Dword(i + 100000)});
            // The pipe is written only after write 50 has returned, so when the parent wakes,
            // values 0 to 50 are already new.
            if (i == 50) (void)!write(ready[1], "x", 1);
        }
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    EXPECT_EQ(IntegrityCheck(path), "ok");
    // The shared store is reopened, so the reads below see the file as the killed writer left it.
    RegistryStore::ReopenShared();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Pavrin\\Kill"));
    int changed = 0;
    for (int i = 0; i < kValues; ++i) {
        auto v = reg.ReadInteger(QString("V%1").arg(i));
        ASSERT_TRUE(v);
        ASSERT_TRUE(*v == i || *v == i + 100000) << i << " " << *v;
        // Writes are in order: the new values form a prefix.
        if (*v != i) {
            // changed counts new values seen so far and must equal the index of each new one. If
            // V3 is new, V0 to V2 must all be new too.
            ASSERT_EQ(changed++, i);
        }
    }
    // At least writes 0 to 50, 51 values, finished before the signal.
    EXPECT_GT(changed, 50);
}

}  // namespace
