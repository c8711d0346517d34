#pragma once
// RegistryStore: the settings store that stands where the Windows registry
// stood. One SQLite file holds a tree of keys under HKEY_LOCAL_MACHINE, each
// key with typed values and an access list kept as data. The card-output
// program opens the same file.
//
// A store is marked as ours in its file's header (application id and the
// layout's user_version) when it is made, or, when it was made before stores
// were marked, with its first change. A file of another application id, or
// one with tables of another program, is refused as a damaged one is; an
// empty file, or a database without tables, becomes a store.
//
// Names of keys and values are case-insensitive (Unicode case folding) and
// keep the case they were first written with. The file runs in WAL mode with
// a busy timeout, so two processes may read and write at once; every write is
// one transaction.
//
// A store that cannot be opened, or that fails its check at open, is never
// written: every read then finds nothing and every write fails, and one log
// line says why. So is a store that is not the user's own: a symbolic link
// (never followed, nor at its -wal and -shm companions), another user's
// file, or one that group or others may write. A store that can be read but
// not written (a read-only folder or file, or a full file system, where
// SQLite cannot make its -shm file) is read; its writes fail, and one log
// line says why.
//
// Threads: one store per process (Shared()), used from any thread; an
// internal mutex serialises the use of its one connection.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

struct sqlite3;

// Registry value types, with their Windows numbers (stored as such).
enum RegDataType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

// Registry access rights, with their Windows values.
enum RegAccess : std::uint32_t {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    READ_CONTROL = 0x00020000,
    WRITE_DAC = 0x00040000,
    WRITE_OWNER = 0x00080000,
    DELETE_ACCESS = 0x00010000,
    KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY,
    KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
    KEY_ALL_ACCESS = 0x000F003F,
};

struct RegValue {
    std::uint32_t type = REG_NONE;
    QByteArray data;
};

// One entry of a key's access list.
struct AccessEntry {
    bool allow = true;       // false: a deny entry
    QString trustee;         // "Users", "Administrators", a user name...
    std::uint32_t mask = 0;

    bool operator==(const AccessEntry&) const = default;
};

using RegKeyId = std::int64_t;

// One change of a batch that RegistryStore::Apply makes in one transaction.
struct RegChange {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    QString key;       // path, as for FindKey
    QString name;      // SetValue, DeleteValue
    RegValue value;    // SetValue
};

class RegistryStore {
public:
    // The process's store, opened on first use at StorePath().
    static RegistryStore& Shared();
    // Closes the process's store; the next Shared() opens StorePath() anew
    // (the tests and tools point PAVRIN_REGISTRY elsewhere first).
    static void ReopenShared();
    // PAVRIN_REGISTRY, or $XDG_STATE_HOME/pavrin/registry.db
    // (~/.local/state/pavrin/registry.db).
    static QString StorePath();

    enum class OpenMode {
        ReadWrite,  // makes a missing folder (0700) and file (0600)
        ReadOnly,   // creates nothing and writes nothing
    };
    explicit RegistryStore(const QString& path, OpenMode mode = OpenMode::ReadWrite);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The store can be read.
    bool Ok() const { return db_ != nullptr; }
    // The store can be read and written.
    bool Writable() const { return db_ != nullptr && writable_; }
    const QString& Path() const { return path_; }
    // Why the store is unusable; empty when Ok().
    const QString& Failure() const { return failure_; }
    // Why a store opened for writing can only be read; empty otherwise.
    const QString& ReadOnlyCause() const { return readOnlyCause_; }

    // Key paths are relative to HKEY_LOCAL_MACHINE, components separated by
    // backslashes; empty components (a leading backslash) are ignored.
    std::optional<RegKeyId> FindKey(const QString& path);
    // Creates the key and any missing parents. A new key takes its parent's
    // access list. *created tells whether the last component was new.
    std::optional<RegKeyId> CreateKey(const QString& path, bool* created = nullptr);
    // Deletes the key with everything under it, however deep, in one
    // transaction.
    bool DeleteKey(const QString& path);

    QStringList SubKeyNames(RegKeyId key);
    QStringList ValueNames(RegKeyId key);
    // The subkeys with their ids, and the values with their data, each in
    // the order of the names above (one query each, for walking a tree).
    std::vector<std::pair<RegKeyId, QString>> SubKeys(RegKeyId key);
    std::vector<std::pair<QString, RegValue>> Values(RegKeyId key);
    std::optional<RegValue> GetValue(RegKeyId key, const QString& name);
    bool SetValue(RegKeyId key, const QString& name, const RegValue& value);
    // Writes every value of the list into the key in one transaction: all
    // of them or, on any failure (one log line), none; the key is then left
    // as it was. A value of a name given twice ends with the later one.
    bool SetValues(RegKeyId key, const std::vector<std::pair<QString, RegValue>>& values);
    bool DeleteValue(RegKeyId key, const QString& name);

    std::vector<AccessEntry> GetAccess(RegKeyId key);
    bool SetAccess(RegKeyId key, const std::vector<AccessEntry>& entries);

    // Makes all the changes, in order, or none: one transaction. Deleting
    // what does not exist is no error; deleting the root is. *why says what
    // failed.
    bool Apply(const std::vector<RegChange>& changes, QString* why = nullptr);

    // The access list of the root, which new keys inherit down the tree.
    static std::vector<AccessEntry> DefaultAccess();

    // The marks of a store in its file's header: PRAGMA application_id (the
    // ASCII of "PVRN") and user_version (the layout of its tables).
    static constexpr std::int32_t kApplicationId = 0x5056524E;
    static constexpr std::int32_t kLayoutVersion = 1;

private:
    bool Open();
    bool Connect(const QByteArray& name, int flags);
    bool ConnectReadOnly();
    bool ReadWithoutShm(const QString& folder, const QString& error);
    bool CheckAndSetUp(const QString& folder, QString cause);
    void ReadOnlyBecause(const QString& why);
    bool Exec(const char* sql);
    bool Fail(const QString& why);
    std::optional<RegKeyId> CreateKeyLocked(const QString& path, bool* created);
    bool DeleteKeyLocked(const QString& path);
    bool SetValueLocked(RegKeyId key, const QString& name, const RegValue& value);
    bool DeleteValueLocked(RegKeyId key, const QString& name);
    std::optional<RegKeyId> ChildKey(RegKeyId parent, const QString& name);
    std::optional<RegKeyId> FindKeyLocked(const QString& path);
    std::vector<AccessEntry> GetAccessLocked(RegKeyId key);
    bool SetAccessLocked(RegKeyId key, const std::vector<AccessEntry>& entries);
    bool Begin();
    bool Commit();
    void Rollback();
    // Runs one change (a callable giving bool) as a transaction of its own,
    // so that an unmarked store gets its marks with it.
    template <typename Change>
    bool InOneTransaction(Change change);
    // Runs a change of several statements as one transaction.
    template <typename Change>
    bool InTransaction(Change change);

    std::mutex mutex_;           // guards db_ and every statement on it
    QString path_;
    OpenMode mode_;
    QByteArray file_;            // the file SQLite opens: real folder, our name
    QString failure_;
    QString readOnlyCause_;
    bool writable_ = false;
    bool tables_ = false;        // false: a file without our tables reads as empty
    bool walBefore_ = false;     // the -wal and -shm files were there when the open began
    bool shmBefore_ = false;
    bool readOnlyUri_ = false;   // opened read-only through its URI: no -shm file made
    bool marked_ = false;        // the file has our application id
    sqlite3* db_ = nullptr;
};
