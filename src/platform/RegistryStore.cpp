#include "platform/RegistryStore.h"

#include "platform/Log.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

RegistryStore::RegistryStore(const QString& path) : path_(path)
{
    Open();
}

RegistryStore::~RegistryStore()
{
    if (db_) sqlite3_close_v2(db_);
}

void RegistryStore::Fail(const QString& why)
{
    failure_ = why;
    qCWarning(lcRegistry).noquote() << "settings store" << path_ << "is not used:" << why
                                    << "- settings read as their defaults and are not saved";
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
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
    const QByteArray file = QFile::encodeName(path_);
    const bool explicitPath = !qgetenv("PAVRIN_REGISTRY").isEmpty() && path_ == StorePath();

    // Our own folder is private to the user; a folder named by
    // PAVRIN_REGISTRY is the administrator's to set up.
    QFileInfo info(path_);
    QDir dir = info.absoluteDir();
    if (!dir.exists()) {
        if (!QDir().mkpath(dir.absolutePath())) {
            Fail(QStringLiteral("cannot create folder %1").arg(dir.absolutePath()));
            return false;
        }
        ::chmod(QFile::encodeName(dir.absolutePath()).constData(), 0700);
    } else if (!explicitPath) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.absolutePath()).constData(), &st) == 0 && st.st_uid == ::geteuid())
            ::chmod(QFile::encodeName(dir.absolutePath()).constData(), 0700);
    }

    // Create a missing file ourselves, so that it is born 0600 whatever the
    // umask; an existing file keeps its permissions and its bytes.
    int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else if (errno != EEXIST) {
        Fail(QStringLiteral("cannot create file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        Fail(QStringLiteral("cannot open: %1").arg(msg));
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);

    // Check the file before anything could write to it: a damaged store is
    // left exactly as it is.
    {
        Statement check(db_, "PRAGMA quick_check");
        int rc = check.Valid() ? check.Step() : SQLITE_ERROR;
        QString verdict = rc == SQLITE_ROW ? check.Text(0) : QString::fromUtf8(sqlite3_errmsg(db_));
        if (rc != SQLITE_ROW || verdict != QLatin1String("ok")) {
            Fail(QStringLiteral("the file is damaged or not a settings store (%1)").arg(verdict));
            return false;
        }
    }

    // WAL keeps readers and one writer apart without blocking; NORMAL
    // synchronisation loses no committed write on a crash of the program
    // and never corrupts the file.
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") ||
        !Exec("PRAGMA foreign_keys=ON")) {
        Fail(QString::fromUtf8(sqlite3_errmsg(db_)));
        return false;
    }

    Statement hasRoot(db_, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='reg_keys'");
    bool fresh = hasRoot.Step() != SQLITE_ROW;
    if (fresh || FindKeyLocked(QString()) == std::nullopt) {
        if (!Begin()) {
            Fail(QStringLiteral("cannot write: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
            return false;
        }
        bool ok = Exec(kSchema);
        if (ok) {
            Statement root(db_, "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES(?1, NULL, ?2, ?3)");
            root.Bind(1, kRootKey).Bind(2, QStringLiteral("HKEY_LOCAL_MACHINE")).Bind(3, QStringLiteral("hkey_local_machine"));
            ok = root.Run();
        }
        if (ok && GetAccessLocked(kRootKey).empty()) ok = SetAccessLocked(kRootKey, DefaultAccess());
        if (!ok || !Commit()) {
            Rollback();
            Fail(QStringLiteral("cannot set up the store: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
            return false;
        }
    }
    return true;
}

bool RegistryStore::Begin()
{
    return Exec("BEGIN IMMEDIATE");
}

bool RegistryStore::Commit()
{
    return Exec("COMMIT");
}

void RegistryStore::Rollback()
{
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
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

bool RegistryStore::KeyAlive(RegKeyId key)
{
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    Statement q(db_, "SELECT 1 FROM reg_keys WHERE id=?1");
    q.Bind(1, key);
    return q.Step() == SQLITE_ROW;
}

std::optional<RegKeyId> RegistryStore::CreateKey(const QString& path, bool* created)
{
    if (created) *created = false;
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    if (auto existing = FindKeyLocked(path)) return existing;
    if (!Begin()) return std::nullopt;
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
            Rollback();
            return std::nullopt;
        }
        id = sqlite3_last_insert_rowid(db_);
        if (!SetAccessLocked(id, inherited)) {
            Rollback();
            return std::nullopt;
        }
        madeLast = true;
    }
    if (!Commit()) {
        Rollback();
        return std::nullopt;
    }
    if (created) *created = madeLast;
    return id;
}

bool RegistryStore::DeleteKey(const QString& path)
{
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    auto id = FindKeyLocked(path);
    if (!id || *id == kRootKey) return false;
    Statement del(db_, "DELETE FROM reg_keys WHERE id=?1");
    del.Bind(1, *id);
    return del.Run();
}

QStringList RegistryStore::SubKeyNames(RegKeyId key)
{
    QStringList names;
    std::lock_guard lock(mutex_);
    if (!db_) return names;
    Statement q(db_, "SELECT name FROM reg_keys WHERE parent=?1 ORDER BY fold");
    q.Bind(1, key);
    while (q.Step() == SQLITE_ROW) names << q.Text(0);
    return names;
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

bool RegistryStore::SetValue(RegKeyId key, const QString& name, const RegValue& value)
{
    std::lock_guard lock(mutex_);
    if (!db_) return false;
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

bool RegistryStore::SetValues(RegKeyId key, const std::vector<std::pair<QString, RegValue>>& values)
{
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    if (!Begin()) return false;
    Statement alive(db_, "SELECT 1 FROM reg_keys WHERE id=?1");
    alive.Bind(1, key);
    bool ok = alive.Step() == SQLITE_ROW;
    QString failed = ok ? QString() : QStringLiteral("(the key is gone)");
    for (std::size_t i = 0; ok && i < values.size(); ++i) {
        const auto& [name, value] = values[i];
        // As SetValue: the first spelling of a name is kept.
        Statement q(db_,
                    "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                    "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
        q.Bind(1, key).Bind(2, name).Bind(3, Fold(name)).Bind(4, std::int64_t(value.type)).BindBlob(5, value.data);
        ok = q.Run();
        if (!ok) failed = name + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db_));
    }
    if (ok && !Commit()) {
        ok = false;
        failed = QStringLiteral("commit: ") + QString::fromUtf8(sqlite3_errmsg(db_));
    }
    if (!ok) {
        Rollback();
        qCWarning(lcRegistry).noquote() << "settings store: none of" << values.size() << "values written:" << failed;
    }
    return ok;
}

bool RegistryStore::DeleteValue(RegKeyId key, const QString& name)
{
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    Statement q(db_, "DELETE FROM reg_values WHERE key=?1 AND fold=?2");
    q.Bind(1, key).Bind(2, Fold(name));
    return q.Run() && sqlite3_changes(db_) > 0;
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
    if (!db_) return false;
    if (!Begin()) return false;
    if (!SetAccessLocked(key, entries) || !Commit()) {
        Rollback();
        return false;
    }
    return true;
}
