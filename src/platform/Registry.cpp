#include "platform/Registry.h"

#include "platform/Log.h"

#include <cstring>

TRegistry::TRegistry(RegistryStore& store) : store_(store) {}

TRegistry::~TRegistry()
{
    CloseKey();
}

bool TRegistry::OpenPath(const QString& key, bool canCreate, std::uint32_t access)
{
    CloseKey();
    std::optional<RegKeyId> id = canCreate ? store_.CreateKey(key) : store_.FindKey(key);
    if (!id) return false;
    current_ = id;
    currentPath_ = key;
    access_ = access;
    return true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    return OpenPath(key, canCreate, kWriteAccess);
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    return OpenPath(key, false, KEY_READ);
}

void TRegistry::CloseKey()
{
    current_.reset();
    currentPath_.clear();
    access_ = 0;
}

bool TRegistry::KeyExists(const QString& key)
{
    return store_.FindKey(key).has_value();
}

bool TRegistry::DeleteKey(const QString& key)
{
    return store_.DeleteKey(key);
}

bool TRegistry::ValueExists(const QString& name)
{
    return ReadRaw(name).has_value();
}

int TRegistry::GetDataSize(const QString& name)
{
    auto v = ReadRaw(name);
    return v ? int(v->data.size()) : -1;
}

std::optional<std::uint32_t> TRegistry::GetDataType(const QString& name)
{
    auto v = ReadRaw(name);
    if (!v) return std::nullopt;
    return v->type;
}

std::optional<RegValue> TRegistry::ReadRaw(const QString& name)
{
    if (!current_) return std::nullopt;
    return store_.GetValue(*current_, name);
}

QStringList TRegistry::GetKeyNames()
{
    return current_ ? store_.SubKeyNames(*current_) : QStringList();
}

QStringList TRegistry::GetValueNames()
{
    return current_ ? store_.ValueNames(*current_) : QStringList();
}

static void LogWrongType(const QString& path, const QString& name, const char* wanted)
{
    qCWarning(lcRegistry).noquote() << "value" << name << "under" << path << "is not of type" << wanted
                                    << "- using the default";
}

std::optional<std::int32_t> TRegistry::ReadInteger(const QString& name)
{
    auto v = ReadRaw(name);
    if (!v) return std::nullopt;
    if (v->type != REG_DWORD || v->data.size() != 4) {
        LogWrongType(currentPath_, name, "REG_DWORD");
        return std::nullopt;
    }
    std::uint32_t u = 0;
    std::memcpy(&u, v->data.constData(), 4);  // little-endian host
    return std::int32_t(u);
}

std::optional<bool> TRegistry::ReadBool(const QString& name)
{
    auto i = ReadInteger(name);
    if (!i) return std::nullopt;
    return *i != 0;
}

std::optional<QString> TRegistry::ReadString(const QString& name)
{
    auto v = ReadRaw(name);
    if (!v) return std::nullopt;
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) {
        LogWrongType(currentPath_, name, "REG_SZ");
        return std::nullopt;
    }
    return StringData(v->data);
}

QString TRegistry::StringData(const QByteArray& data)
{
    QString text = FromUtf16Bytes(data);
    qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0) text.truncate(zero);
    return text;
}

std::optional<QByteArray> TRegistry::ReadBinaryData(const QString& name)
{
    auto v = ReadRaw(name);
    if (!v) return std::nullopt;
    if (v->type != REG_BINARY) {
        LogWrongType(currentPath_, name, "REG_BINARY");
        return std::nullopt;
    }
    return v->data;
}

bool TRegistry::Writable(const QString& name)
{
    if (!current_) return false;
    if ((access_ & KEY_SET_VALUE) == 0) {
        qCWarning(lcRegistry).noquote() << "value" << name << "not written: key" << currentPath_
                                        << "is open for reading only";
        return false;
    }
    return true;
}

bool TRegistry::WriteRaw(const QString& name, const RegValue& value)
{
    if (!Writable(name)) return false;
    return store_.SetValue(*current_, name, value);
}

bool TRegistry::WriteValues(const std::vector<std::pair<QString, RegValue>>& values)
{
    if (!Writable(values.empty() ? QString() : values.front().first)) return false;
    return store_.SetValues(*current_, values);
}

bool TRegistry::WriteInteger(const QString& name, std::int32_t value)
{
    std::uint32_t u = std::uint32_t(value);
    QByteArray data(4, '\0');
    std::memcpy(data.data(), &u, 4);
    return WriteRaw(name, {REG_DWORD, data});
}

bool TRegistry::WriteBool(const QString& name, bool value)
{
    return WriteInteger(name, value ? 1 : 0);
}

bool TRegistry::WriteString(const QString& name, const QString& value)
{
    return WriteRaw(name, {REG_SZ, Utf16Bytes(value, true)});
}

bool TRegistry::WriteExpandString(const QString& name, const QString& value)
{
    return WriteRaw(name, {REG_EXPAND_SZ, Utf16Bytes(value, true)});
}

bool TRegistry::WriteBinaryData(const QString& name, const QByteArray& data)
{
    return WriteRaw(name, {REG_BINARY, data});
}

bool TRegistry::DeleteValue(const QString& name)
{
    if (!Writable(name)) return false;
    return store_.DeleteValue(*current_, name);
}

QByteArray TRegistry::Utf16Bytes(const QString& text, bool terminate)
{
    QByteArray out((text.size() + (terminate ? 1 : 0)) * 2, '\0');
    auto dst = reinterpret_cast<unsigned char*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        dst[2 * i] = static_cast<unsigned char>(u & 0xFF);
        dst[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    return out;
}

QString TRegistry::FromUtf16Bytes(const QByteArray& bytes)
{
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    auto src = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < units; ++i)
        text[i] = QChar(char16_t(src[2 * i] | (src[2 * i + 1] << 8)));
    return text;
}
