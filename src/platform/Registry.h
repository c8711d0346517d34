#pragma once
// TRegistry: a registry object on the settings store, in the shape the
// program's code expects of a registry class: a root key, one current key
// opened at a time, typed reads and writes of its values.
//
// Reads return std::nullopt for a missing value or one of another type (a
// wrong type is logged); writes return false when they fail. Nothing throws.
// A key opened read-only refuses writes. Strings are stored as UTF-16LE with
// a terminating zero, integers as 4-byte little-endian REG_DWORD.
//
// Each object is used by one thread at a time.

#include "platform/RegistryStore.h"

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class TRegistry {
public:
    explicit TRegistry(RegistryStore& store = RegistryStore::Shared());
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Only HKEY_LOCAL_MACHINE exists; the name is kept for messages.
    QString RootKeyName() const { return QStringLiteral("HKEY_LOCAL_MACHINE"); }

    // Opens Key (relative to the root; one leading backslash allowed) for
    // reading and writing, creating it when CanCreate is set.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool KeyExists(const QString& key);
    bool DeleteKey(const QString& key);

    bool HasCurrentKey() const { return current_.has_value(); }
    const QString& CurrentPath() const { return currentPath_; }
    // The access with which the current key was opened.
    std::uint32_t Access() const { return access_; }
    // The access requested by OpenKey for writing: read and write, never
    // full control.
    static constexpr std::uint32_t kWriteAccess = KEY_READ | KEY_WRITE;

    bool ValueExists(const QString& name);
    // Byte size of the value's data, or -1 when it does not exist.
    int GetDataSize(const QString& name);
    std::optional<std::uint32_t> GetDataType(const QString& name);
    std::optional<RegValue> ReadRaw(const QString& name);
    QStringList GetKeyNames();
    QStringList GetValueNames();

    std::optional<std::int32_t> ReadInteger(const QString& name);
    std::optional<bool> ReadBool(const QString& name);
    // REG_SZ or REG_EXPAND_SZ, ending at the first zero code unit.
    std::optional<QString> ReadString(const QString& name);
    std::optional<QByteArray> ReadBinaryData(const QString& name);

    bool WriteInteger(const QString& name, std::int32_t value);
    bool WriteBool(const QString& name, bool value);
    bool WriteString(const QString& name, const QString& value);
    bool WriteExpandString(const QString& name, const QString& value);
    bool WriteBinaryData(const QString& name, const QByteArray& data);
    bool WriteRaw(const QString& name, const RegValue& value);
    // Writes all the values into the current key in one transaction, or
    // none of them (RegistryStore::SetValues).
    bool WriteValues(const std::vector<std::pair<QString, RegValue>>& values);
    bool DeleteValue(const QString& name);

    RegistryStore& Store() { return store_; }

    // UTF-16LE bytes of text, with or without the terminating zero unit.
    static QByteArray Utf16Bytes(const QString& text, bool terminate);
    // Text of size/2 UTF-16LE code units (an odd last byte is dropped).
    static QString FromUtf16Bytes(const QByteArray& bytes);
    // The text of REG_SZ or REG_EXPAND_SZ data, as ReadString gives it:
    // up to the first zero code unit.
    static QString StringData(const QByteArray& data);

protected:
    bool OpenPath(const QString& key, bool canCreate, std::uint32_t access);

private:
    bool Writable(const QString& name);

    RegistryStore& store_;
    std::optional<RegKeyId> current_;
    QString currentPath_;
    std::uint32_t access_ = 0;
};
