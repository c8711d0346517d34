#include "platform/RegistryStore.h"

#include "platform/SharedMemory.h"

#include "platform/Log.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace {

constexpr RegKeyId kRootKey = 1;

// One prepared statement, finalised on scope exit.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            qCWarning(lcRegistry) << "settings store: cannot prepare statement:" << sqlite3_errmsg(db);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return stmt_ != nullptr; }
    Statement& Bind(int i, std::int64_t v)
    {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& Bind(int i, const QString& s)
    {
        if (stmt_) {
            QByteArray u = s.toUtf8();
            sqlite3_bind_text(stmt_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Statement& BindBlob(int i, const QByteArray& b)
    {
        // A zero-length blob must still be a blob, not NULL.
        if (stmt_) sqlite3_bind_blob(stmt_, i, b.isEmpty() ? "" : b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    bool Run() { return Step() == SQLITE_DONE; }
    std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    QString Text(int col)
    {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, col)) : QString();
    }
    QByteArray Blob(int col)
    {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        int n = sqlite3_column_bytes(stmt_, col);
        return p && n > 0 ? QByteArray(p, n) : QByteArray();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

QString SystemError(int error) { return QString::fromStdString(SharedMemory::SystemMessage(error)); }

// SQLite's message, with the system's reason when there is one, on one line.
QString SqliteError(sqlite3* db)
{
    QString msg = QString::fromUtf8(sqlite3_errmsg(db)).simplified();
    const int code = sqlite3_extended_errcode(db) & 0xff;
    const bool system = code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_READONLY || code == SQLITE_PERM;
    if (const int e = sqlite3_system_errno(db); system && e) msg += QStringLiteral(" (%1)").arg(SystemError(e));
    return msg;
}

QString ModeText(mode_t mode) { return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0')); }

QString UserText(uid_t uid) { return QString::fromStdString(SharedMemory::UserText(uid)); }

// Why the file may not serve as the user's store, or a part of it; empty
// when it may, or when there is none (*exists tells which). A link is never
// followed, and a file of another user is neither tightened nor taken over.
QString Distrust(const QByteArray& file, const QString& what, bool* exists)
{
    struct stat st {};
    *exists = false;
    if (::lstat(file.constData(), &st) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("%1 cannot be examined: %2").arg(what, SystemError(errno));
    *exists = true;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(file.constData(), target, sizeof target);
        const QString to = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QStringLiteral("?");
        return QStringLiteral("%1 is a symbolic link (to %2), and links are not followed").arg(what, to);
    }
    if (!S_ISREG(st.st_mode)) return QStringLiteral("%1 is not a regular file").arg(what);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2, mode %3, and a store of another user is not used")
            .arg(what, UserText(st.st_uid), ModeText(st.st_mode));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by group or others (mode %2, owner %3)")
            .arg(what, ModeText(st.st_mode), UserText(st.st_uid));
    return {};
}

// What keeps us from writing the store; empty when nothing seen does.
QString WhyNotWritable(const QByteArray& file, const QString& folder)
{
    if (::faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        struct stat st {};
        ::stat(file.constData(), &st);
        return QStringLiteral("the file cannot be written (%1, mode %2)").arg(SystemError(error), ModeText(st.st_mode));
    }
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("its folder %1 cannot be written (%2), and SQLite keeps the store's -wal and -shm "
                              "files in it")
            .arg(folder, SystemError(errno));
    return {};
}

bool IsShmFailure(int rc)
{
    return rc == SQLITE_IOERR_SHMOPEN || rc == SQLITE_IOERR_SHMSIZE || rc == SQLITE_IOERR_SHMMAP;
}

// The last error was the file system's lack of room.
bool IsNoSpace(sqlite3* db)
{
    const int e = sqlite3_system_errno(db);
    return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL || e == ENOSPC || e == EDQUOT;
}

bool Present(const QByteArray& file)
{
    struct stat st {};
    return ::lstat(file.constData(), &st) == 0;
}

bool IsDamage(int rc)
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

// Runs SQLite's quick check: SQLITE_ROW and its verdict ("ok", or the first
// faults found, folded into one line), or the error that kept it from
// running and SQLite's words for it.
int QuickCheck(sqlite3* db, QString* verdict)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(4)", -1, &stmt, nullptr);
    QStringList rows;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).simplified();
    }
    if (rc != SQLITE_DONE) rc = sqlite3_extended_errcode(db);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE && !rows.isEmpty()) {
        *verdict = rows.join(QStringLiteral("; "));
        return SQLITE_ROW;
    }
    *verdict = SqliteError(db);
    return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

// Why the file is another program's database: its application id is
// another's, or it holds tables (views, triggers) besides ours. Empty when
// it is a store of ours, one made before stores were marked, or a database
// without tables.
QString OtherProgramsDatabase(sqlite3* db)
{
    Statement id(db, "PRAGMA application_id");
    const std::int64_t application = id.Step() == SQLITE_ROW ? id.Int(0) : 0;
    if (application != 0 && application != RegistryStore::kApplicationId)
        return QStringLiteral("its application id %1 (0x%2) is another program's; ours is %3 (0x%4, \"PVRN\")")
            .arg(application)
            .arg(std::uint32_t(application), 8, 16, QLatin1Char('0'))
            .arg(RegistryStore::kApplicationId)
            .arg(std::uint32_t(RegistryStore::kApplicationId), 8, 16, QLatin1Char('0'));
    Statement others(db,
                     "SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'view', 'trigger') AND name NOT IN "
                     "('reg_keys', 'reg_values', 'reg_access') AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name");
    QStringList found;
    while (others.Step() == SQLITE_ROW && found.size() < 8) found << others.Text(0) + QLatin1Char(' ') + others.Text(1);
    if (found.isEmpty()) return {};
    return QStringLiteral("it holds another program's %1").arg(found.join(QStringLiteral(", ")));
}

QString Fold(const QString& name) { return name.toCaseFolded(); }

QStringList SplitPath(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, fold TEXT NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_child ON reg_keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold));"
    "CREATE TABLE IF NOT EXISTS reg_access("
    " key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, allow INTEGER NOT NULL,"
    " trustee TEXT NOT NULL, mask INTEGER NOT NULL,"
    " PRIMARY KEY(key, seq));";

std::unique_ptr<RegistryStore>& SharedSlot()
{
    static std::unique_ptr<RegistryStore> store;
    return store;
}
std::mutex& SharedMutex()
{
    static std::mutex m;
    return m;
}

}  // namespace

RegistryStore& RegistryStore::Shared()
{
    std::lock_guard lock(SharedMutex());
    auto& slot = SharedSlot();
    if (!slot) slot = std::make_unique<RegistryStore>(StorePath());
    return *slot;
}

void RegistryStore::ReopenShared()
{
    std::lock_guard lock(SharedMutex());
    SharedSlot().reset();
}

QString RegistryStore::StorePath()
{
    QByteArray env = qgetenv("PAVRIN_REGISTRY");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    QString state = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/pavrin/registry.db");
}

std::vector<AccessEntry> RegistryStore::DefaultAccess()
{
    return {
        {true, QStringLiteral("Administrators"), KEY_ALL_ACCESS},
        {true, QStringLiteral("SYSTEM"), KEY_ALL_ACCESS},
        {true, QStringLiteral("CREATOR OWNER"), KEY_ALL_ACCESS},
        {true, QStringLiteral("Users"), KEY_READ},
    };
}

RegistryStore::RegistryStore(const QString& path, OpenMode mode) : path_(path), mode_(mode)
{
    Open();
}

RegistryStore::~RegistryStore()
{
    if (db_) sqlite3_close_v2(db_);
}

bool RegistryStore::Fail(const QString& why)
{
    failure_ = why;
    failure_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    qCWarning(lcRegistry).noquote() << "settings store" << path_ << "is not used:" << failure_
                                    << "- settings read as their defaults and are not saved";
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    writable_ = false;
    return false;
}

void RegistryStore::ReadOnlyBecause(const QString& why)
{
    writable_ = false;
    if (mode_ != OpenMode::ReadWrite) return;  // asked for: nothing to say
    readOnlyCause_ = why;
    qCWarning(lcRegistry).noquote() << "settings store" << path_ << "cannot be written:" << why
                                    << "- settings are read from it, changes are not saved";
}

bool RegistryStore::Exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        qCWarning(lcRegistry) << "settings store:" << (err ? err : "error") << "in" << sql;
        sqlite3_free(err);
        return false;
    }
    return true;
}

bool RegistryStore::Open()
{
    const bool explicitPath = !qgetenv("PAVRIN_REGISTRY").isEmpty() && path_ == StorePath();
    const QFileInfo info(path_);
    const QString folder = info.absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);

    // Our own folder is private to the user; a folder named by
    // PAVRIN_REGISTRY is the administrator's to set up.
    if (!QFileInfo::exists(folder)) {
        if (mode_ == OpenMode::ReadOnly) return Fail(QStringLiteral("there is no folder %1").arg(folder));
        if (!QDir().mkpath(folder)) return Fail(QStringLiteral("cannot create folder %1").arg(folder));
        ::chmod(folderName.constData(), 0700);
    } else if (mode_ == OpenMode::ReadWrite && !explicitPath) {
        struct stat st {};
        if (::stat(folderName.constData(), &st) == 0 && st.st_uid == ::geteuid()) ::chmod(folderName.constData(), 0700);
    }

    // SQLite refuses a link anywhere in the name it opens. Links among the
    // folders are the user's own set-up, so the folder is resolved here and
    // only the store's own name (and its companions') must not be a link.
    char* real = ::realpath(folderName.constData(), nullptr);
    if (!real) return Fail(QStringLiteral("its folder %1 cannot be resolved: %2").arg(folder, SystemError(errno)));
    file_ = QByteArray(real) + '/' + QFile::encodeName(info.fileName());
    std::free(real);

    bool exists = false;
    QString why = Distrust(file_, QStringLiteral("the file"), &exists);
    if (why.isEmpty() && !exists) {
        if (mode_ == OpenMode::ReadOnly) return Fail(QStringLiteral("there is no such file"));
        // Create a missing file ourselves, so that it is born 0600 whatever
        // the umask; an existing file keeps its permissions and its bytes.
        int fd = ::open(file_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        } else if (errno == EEXIST) {
            why = Distrust(file_, QStringLiteral("the file"), &exists);  // another process made it first
        } else {
            return Fail(QStringLiteral("cannot create the file: %1").arg(SystemError(errno)));
        }
    }
    for (const char* companion : {"-wal", "-shm"}) {
        if (!why.isEmpty()) break;
        const QByteArray name = file_ + companion;
        bool present = false;
        why = Distrust(name, QStringLiteral("its companion %1").arg(QFile::decodeName(name)), &present);
    }
    if (!why.isEmpty()) return Fail(why);

    // In WAL mode SQLite writes the -shm file even to read. Without the
    // right to write, the file is read as it stands: with its -wal file when
    // there is one, else as a file that does not change; nothing is made
    // beside it.
    walBefore_ = Present(file_ + "-wal");
    shmBefore_ = Present(file_ + "-shm");
    QString cause = WhyNotWritable(file_, folder);
    if (cause.isEmpty()) {
        if (!Connect(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX)) return false;
    } else if (!ConnectReadOnly()) {
        return false;
    }
    return CheckAndSetUp(folder, cause);
}

bool RegistryStore::ConnectReadOnly()
{
    readOnlyUri_ = true;
    const QByteArray uri = "file:" + file_.toPercentEncoding("/") + (walBefore_ ? "?mode=ro" : "?immutable=1");
    return Connect(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX);
}

bool RegistryStore::ReadWithoutShm(const QString& folder, const QString& error)
{
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // The failed read may have left an empty -wal file and a stub of the
    // -shm file that could not be grown; they go when they were not there
    // before. SQLite's WAL index is never smaller than its first 32 KiB
    // region, so a -shm file of that size is no stub of ours but the index
    // of a process that could make it meanwhile, and stays; so does a -wal
    // file that holds anything.
    constexpr off_t kWalIndexRegion = 32768;
    const auto removeStub = [](const QByteArray& path, off_t below) {
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < below)
            ::unlink(path.constData());
    };
    if (!walBefore_)
        removeStub(file_ + "-wal", 1);
    if (!shmBefore_)
        removeStub(file_ + "-shm", kWalIndexRegion);
    if (!ConnectReadOnly()) return false;
    return CheckAndSetUp(folder, QStringLiteral("SQLite cannot make the store's -shm file in its folder (%1), so the "
                                                "store is read as a file that does not change")
                                     .arg(error));
}

bool RegistryStore::Connect(const QByteArray& name, int flags)
{
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    if (sqlite3_open_v2(name.constData(), &db_, flags, nullptr) != SQLITE_OK) {
        QString msg = db_ ? SqliteError(db_) : QStringLiteral("out of memory");
        return Fail(QStringLiteral("cannot open the file: %1").arg(msg));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    if (mode_ == OpenMode::ReadOnly) sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return true;
}

bool RegistryStore::CheckAndSetUp(const QString& folder, QString cause)
{
    // Check the file before anything could write to it: a damaged store is
    // left exactly as it is.
    QString verdict;
    const int rc = QuickCheck(db_, &verdict);
    // SQLite reads a store in WAL mode through its -shm file, which it makes
    // beside the store; on a full file system it cannot. Without a -wal
    // file everything is in the store itself, which can then be read alone.
    if (IsShmFailure(rc) && !readOnlyUri_ && !walBefore_) return ReadWithoutShm(folder, verdict);
    if (rc != SQLITE_ROW) {
        if (IsDamage(rc)) return Fail(QStringLiteral("the file is damaged or not a settings store (%1)").arg(verdict));
        return Fail(QStringLiteral("cannot read the file: %1").arg(verdict));
    }
    if (verdict != QLatin1String("ok"))
        return Fail(QStringLiteral("the file is damaged or not a settings store (%1)").arg(verdict));
    // Another program's database is neither read nor written, not even by
    // the switch to WAL below.
    if (const QString other = OtherProgramsDatabase(db_); !other.isEmpty())
        return Fail(QStringLiteral("the file is not a settings store: %1").arg(other));
    {
        Statement id(db_, "PRAGMA application_id");
        marked_ = id.Step() == SQLITE_ROW && id.Int(0) == kApplicationId;
    }

    // The file itself may be read-only to us (SQLite then opened it so).
    if (cause.isEmpty() && sqlite3_db_readonly(db_, "main") == 1 && mode_ == OpenMode::ReadWrite) {
        cause = WhyNotWritable(file_, folder);
        if (cause.isEmpty()) cause = QStringLiteral("SQLite opened it for reading only");
    }

    // WAL keeps readers and one writer apart without blocking; NORMAL
    // synchronisation loses no committed write on a crash of the program
    // and never corrupts the file.
    if (cause.isEmpty() && mode_ == OpenMode::ReadWrite &&
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
        const QString error = SqliteError(db_);
        cause = WhyNotWritable(file_, folder);
        if (cause.isEmpty() && IsNoSpace(db_)) cause = QStringLiteral("its file system is full (%1)").arg(error);
        if (cause.isEmpty()) return Fail(error);
    }

    Statement hasRoot(db_, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='reg_keys'");
    tables_ = hasRoot.Step() == SQLITE_ROW;
    if (mode_ == OpenMode::ReadOnly || !cause.isEmpty()) {
        ReadOnlyBecause(cause);
        return true;
    }

    writable_ = true;
    if (!tables_ || FindKeyLocked(QString()) == std::nullopt) {
        if (!Begin()) return Fail(QStringLiteral("cannot write: %1").arg(SqliteError(db_)));
        tables_ = true;
        bool ok = Exec(kSchema);
        if (ok) {
            Statement root(db_, "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES(?1, NULL, ?2, ?3)");
            root.Bind(1, kRootKey).Bind(2, QStringLiteral("HKEY_LOCAL_MACHINE")).Bind(3, QStringLiteral("hkey_local_machine"));
            ok = root.Run();
        }
        if (ok && GetAccessLocked(kRootKey).empty()) ok = SetAccessLocked(kRootKey, DefaultAccess());
        if (!ok || !Commit()) {
            Rollback();
            return Fail(QStringLiteral("cannot set up the store: %1").arg(SqliteError(db_)));
        }
    }
    return true;
}

bool RegistryStore::Begin()
{
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // A store made before stores were marked gets its marks with the first
    // change, in the same transaction.
    if (!marked_) {
        const QByteArray marks = QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2")
                                     .arg(kApplicationId)
                                     .arg(kLayoutVersion)
                                     .toLatin1();
        if (!Exec(marks.constData())) {
            Rollback();
            return false;
        }
    }
    return true;
}

bool RegistryStore::Commit()
{
    if (!Exec("COMMIT")) return false;
    marked_ = true;
    return true;
}

void RegistryStore::Rollback()
{
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

template <typename Change>
bool RegistryStore::InOneTransaction(Change change)
{
    if (marked_) return change();   // one statement is its own transaction
    return InTransaction(change);
}

template <typename Change>
bool RegistryStore::InTransaction(Change change)
{
    if (!Begin()) return false;
    if (!change() || !Commit()) {
        Rollback();
        return false;
    }
    return true;
}

std::optional<RegKeyId> RegistryStore::ChildKey(RegKeyId parent, const QString& name)
{
    Statement q(db_, "SELECT id FROM reg_keys WHERE parent=?1 AND fold=?2");
    q.Bind(1, parent).Bind(2, Fold(name));
    if (q.Step() == SQLITE_ROW) return q.Int(0);
    return std::nullopt;
}

std::optional<RegKeyId> RegistryStore::FindKeyLocked(const QString& path)
{
    if (!tables_) return std::nullopt;  // a file without our tables reads as empty
    Statement root(db_, "SELECT id FROM reg_keys WHERE id=?1");
    root.Bind(1, kRootKey);
    if (root.Step() != SQLITE_ROW) return std::nullopt;
    RegKeyId id = kRootKey;
    for (const QString& part : SplitPath(path)) {
        auto child = ChildKey(id, part);
        if (!child) return std::nullopt;
        id = *child;
    }
    return id;
}

std::optional<RegKeyId> RegistryStore::FindKey(const QString& path)
{
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    return FindKeyLocked(path);
}

std::optional<RegKeyId> RegistryStore::CreateKeyLocked(const QString& path, bool* created)
{
    RegKeyId id = kRootKey;
    bool madeLast = false;
    for (const QString& part : SplitPath(path)) {
        if (auto child = ChildKey(id, part)) {
            id = *child;
            madeLast = false;
            continue;
        }
        auto inherited = GetAccessLocked(id);
        Statement ins(db_, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
        ins.Bind(1, id).Bind(2, part).Bind(3, Fold(part));
        if (!ins.Run()) {
            qCWarning(lcRegistry) << "settings store: cannot create key" << path << ":" << sqlite3_errmsg(db_);
            return std::nullopt;
        }
        id = sqlite3_last_insert_rowid(db_);
        if (!SetAccessLocked(id, inherited)) return std::nullopt;
        madeLast = true;
    }
    if (created) *created = madeLast;
    return id;
}

std::optional<RegKeyId> RegistryStore::CreateKey(const QString& path, bool* created)
{
    if (created) *created = false;
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    if (auto existing = FindKeyLocked(path)) return existing;
    if (!writable_ || !Begin()) return std::nullopt;
    bool madeLast = false;
    auto id = CreateKeyLocked(path, &madeLast);
    if (!id || !Commit()) {
        Rollback();
        return std::nullopt;
    }
    if (created) *created = madeLast;
    return id;
}

// The key and its whole subtree, of any depth. The tree's ids are gathered
// first and the keys' links to their parents cut, so that deleting them
// cascades one level only, to their values and access lists: SQLite counts
// each level of a cascade as a level of trigger recursion, of which it
// allows 1000. Runs inside the caller's transaction.
bool RegistryStore::DeleteKeyLocked(const QString& path)
{
    auto id = FindKeyLocked(path);
    if (!id || *id == kRootKey) return false;
    if (!Exec("CREATE TEMP TABLE IF NOT EXISTS doomed_keys(id INTEGER PRIMARY KEY); DELETE FROM temp.doomed_keys"))
        return false;
    Statement gather(db_,
                     "WITH RECURSIVE tree(id) AS"
                     " (SELECT ?1 UNION SELECT k.id FROM main.reg_keys k JOIN tree ON k.parent = tree.id)"
                     " INSERT INTO temp.doomed_keys SELECT id FROM tree");
    gather.Bind(1, *id);
    return gather.Run() && Exec("UPDATE main.reg_keys SET parent = NULL WHERE id IN temp.doomed_keys;"
                                " DELETE FROM main.reg_keys WHERE id IN temp.doomed_keys;"
                                " DELETE FROM temp.doomed_keys");
}

bool RegistryStore::DeleteKey(const QString& path)
{
    std::lock_guard lock(mutex_);
    if (!db_ || !writable_) return false;
    return InTransaction([&] { return DeleteKeyLocked(path); });
}

QStringList RegistryStore::SubKeyNames(RegKeyId key)
{
    QStringList names;
    for (auto& [id, name] : SubKeys(key)) names << std::move(name);
    return names;
}

std::vector<std::pair<RegKeyId, QString>> RegistryStore::SubKeys(RegKeyId key)
{
    std::vector<std::pair<RegKeyId, QString>> keys;
    std::lock_guard lock(mutex_);
    if (!db_) return keys;
    Statement q(db_, "SELECT id, name FROM reg_keys WHERE parent=?1 ORDER BY fold");
    q.Bind(1, key);
    while (q.Step() == SQLITE_ROW) keys.emplace_back(q.Int(0), q.Text(1));
    return keys;
}

std::vector<std::pair<QString, RegValue>> RegistryStore::Values(RegKeyId key)
{
    std::vector<std::pair<QString, RegValue>> values;
    std::lock_guard lock(mutex_);
    if (!db_) return values;
    Statement q(db_, "SELECT name, type, data FROM reg_values WHERE key=?1 ORDER BY fold");
    q.Bind(1, key);
    while (q.Step() == SQLITE_ROW) values.emplace_back(q.Text(0), RegValue{std::uint32_t(q.Int(1)), q.Blob(2)});
    return values;
}

QStringList RegistryStore::ValueNames(RegKeyId key)
{
    QStringList names;
    std::lock_guard lock(mutex_);
    if (!db_) return names;
    Statement q(db_, "SELECT name FROM reg_values WHERE key=?1 ORDER BY fold");
    q.Bind(1, key);
    while (q.Step() == SQLITE_ROW) names << q.Text(0);
    return names;
}

std::optional<RegValue> RegistryStore::GetValue(RegKeyId key, const QString& name)
{
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    Statement q(db_, "SELECT type, data FROM reg_values WHERE key=?1 AND fold=?2");
    q.Bind(1, key).Bind(2, Fold(name));
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    return RegValue{std::uint32_t(q.Int(0)), q.Blob(1)};
}

bool RegistryStore::SetValueLocked(RegKeyId key, const QString& name, const RegValue& value)
{
    // The first spelling of a name is kept; a write in another case only
    // changes the data.
    Statement q(db_,
                "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    q.Bind(1, key).Bind(2, name).Bind(3, Fold(name)).Bind(4, std::int64_t(value.type)).BindBlob(5, value.data);
    if (!q.Run()) {
        qCWarning(lcRegistry) << "settings store: cannot write value" << name << ":" << sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool RegistryStore::SetValue(RegKeyId key, const QString& name, const RegValue& value)
{
    std::lock_guard lock(mutex_);
    if (!db_ || !writable_) return false;
    return InOneTransaction([&] { return SetValueLocked(key, name, value); });
}

bool RegistryStore::SetValues(RegKeyId key, const std::vector<std::pair<QString, RegValue>>& values)
{
    std::lock_guard lock(mutex_);
    if (!db_ || !writable_) return false;
    if (!Begin()) return false;
    Statement alive(db_, "SELECT 1 FROM reg_keys WHERE id=?1");
    alive.Bind(1, key);
    bool ok = alive.Step() == SQLITE_ROW;
    QString failed = ok ? QString() : QStringLiteral("(the key is gone)");
    for (std::size_t i = 0; ok && i < values.size(); ++i) {
        const auto& [name, value] = values[i];
        ok = SetValueLocked(key, name, value);
        if (!ok) failed = name + QStringLiteral(": ") + SqliteError(db_);
    }
    if (ok && !Commit()) {
        ok = false;
        failed = QStringLiteral("commit: ") + SqliteError(db_);
    }
    if (!ok) {
        Rollback();
        qCWarning(lcRegistry).noquote() << "settings store: none of" << values.size() << "values written:" << failed;
    }
    return ok;
}

bool RegistryStore::DeleteValueLocked(RegKeyId key, const QString& name)
{
    Statement q(db_, "DELETE FROM reg_values WHERE key=?1 AND fold=?2");
    q.Bind(1, key).Bind(2, Fold(name));
    return q.Run();
}

bool RegistryStore::DeleteValue(RegKeyId key, const QString& name)
{
    std::lock_guard lock(mutex_);
    if (!db_ || !writable_) return false;
    return InOneTransaction([&] { return DeleteValueLocked(key, name) && sqlite3_changes(db_) > 0; });
}

std::vector<AccessEntry> RegistryStore::GetAccessLocked(RegKeyId key)
{
    std::vector<AccessEntry> list;
    Statement q(db_, "SELECT allow, trustee, mask FROM reg_access WHERE key=?1 ORDER BY seq");
    q.Bind(1, key);
    while (q.Step() == SQLITE_ROW)
        list.push_back({q.Int(0) != 0, q.Text(1), std::uint32_t(q.Int(2))});
    return list;
}

bool RegistryStore::SetAccessLocked(RegKeyId key, const std::vector<AccessEntry>& entries)
{
    Statement del(db_, "DELETE FROM reg_access WHERE key=?1");
    del.Bind(1, key);
    if (!del.Run()) return false;
    std::int64_t seq = 0;
    for (const AccessEntry& e : entries) {
        Statement ins(db_, "INSERT INTO reg_access(key, seq, allow, trustee, mask) VALUES(?1, ?2, ?3, ?4, ?5)");
        ins.Bind(1, key).Bind(2, seq++).Bind(3, e.allow ? 1 : 0).Bind(4, e.trustee).Bind(5, std::int64_t(e.mask));
        if (!ins.Run()) return false;
    }
    return true;
}

std::vector<AccessEntry> RegistryStore::GetAccess(RegKeyId key)
{
    std::lock_guard lock(mutex_);
    if (!db_) return {};
    return GetAccessLocked(key);
}

bool RegistryStore::SetAccess(RegKeyId key, const std::vector<AccessEntry>& entries)
{
    std::lock_guard lock(mutex_);
    if (!db_ || !writable_) return false;
    return InTransaction([&] { return SetAccessLocked(key, entries); });
}

bool RegistryStore::Apply(const std::vector<RegChange>& changes, QString* why)
{
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        Rollback();
        return false;
    };
    std::lock_guard lock(mutex_);
    if (!db_) return fail(failure_);
    if (!writable_)
        return fail(readOnlyCause_.isEmpty() ? QStringLiteral("the store is open for reading only") : readOnlyCause_);
    if (!Begin()) return fail(SqliteError(db_));
    for (const RegChange& change : changes) {
        bool ok = true;
        switch (change.kind) {
        case RegChange::CreateKey:
            ok = CreateKeyLocked(change.key, nullptr).has_value();
            break;
        case RegChange::DeleteKey:
            if (SplitPath(change.key).isEmpty()) return fail(QStringLiteral("the root key cannot be deleted"));
            ok = !FindKeyLocked(change.key) || DeleteKeyLocked(change.key);
            break;
        case RegChange::SetValue: {
            auto id = CreateKeyLocked(change.key, nullptr);
            ok = id && SetValueLocked(*id, change.name, change.value);
            break;
        }
        case RegChange::DeleteValue: {
            auto id = FindKeyLocked(change.key);
            ok = !id || DeleteValueLocked(*id, change.name);
            break;
        }
        }
        if (!ok) return fail(SqliteError(db_));
    }
    if (!Commit()) return fail(SqliteError(db_));
    return true;
}
