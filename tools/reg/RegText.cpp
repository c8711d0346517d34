/*
 * Turns registry keys and values into the text of a registry file, and reads such a file back into
 * a list of changes. On the writing side, KeyLine, NameText and ValueText give a key line, a
 * value's name and its right-hand side, with the path spelled under HKEY_LOCAL_MACHINE; BareText
 * gives a value as plain text. ParseFile decodes the bytes, joins continued lines and walks them
 * keeping the current key as state. It uses ParseKeyLine, Unquote and ParseValue, so that each
 * good line becomes a RegChange and each bad one an error with its line number. ParseTyped reads a
 * value given as a type name and a text.
 */
#include "RegText.h"

#include "platform/Registry.h"

#include <cstring>

#include <QStringDecoder>
#include <QStringList>

namespace RegText {
namespace {

// The only root this store has; key lines are written with it, and read only under it or its short
// form HKLM.
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE";

// Empty parts are dropped, so "\Software\\X" and "Software\X\" both give Software and X, while ""
// or "\" gives no parts, which IsRoot takes as the root.
QStringList Parts(const QString& key)
{
    return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Only backslash and double quote are escaped, the two characters Unquote treats specially; a name
// a"b becomes "a\"b".
QString Quote(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Two lowercase digits per byte, commas between and none at the end: bytes 0x01 0xff give "01,ff",
// and an empty array gives "", which ParseHex reads back as no bytes.
QString Hex(const QByteArray& data)
{
    static const char kDigits[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(data.size() * 3);
    for (unsigned char b : data) {
        if (!text.isEmpty()) text += ',';
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return QString::fromLatin1(text);
}

// Whether text can stand between quotes on one line of a file and be read
// back as it was: no control character but tab (no line end, no NUL), and
// no UTF-16 half of a pair on its own, which the file's UTF-8 cannot carry.
bool QuotedFormCarries(const QString& text)
{
    // A high surrogate followed by a low one is a whole pair, and both are stepped over; any lone
    // half fails.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t') return false;
        if (QChar::isLowSurrogate(c)) return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 == text.size() || !QChar::isLowSurrogate(text[i + 1].unicode())) return false;
            ++i;
        }
    }
    return true;
}

bool AllHex(QStringView s)
{
    for (QChar c : s)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return false;
    // An empty view is refused, so an empty digit string gives an error rather than zero.
    return !s.isEmpty();
}

bool AllDigits(const QString& s)
{
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !s.isEmpty();
}

QByteArray DwordBytes(std::uint32_t u)
{
    QByteArray data(4, '\0');
    std::memcpy(data.data(), &u, 4);  // little-endian, as stored
    return data;
}

// Hex bytes separated by commas ("01,ff"); nothing for an empty text.
std::optional<QByteArray> ParseHex(const QString& text, QString* why)
{
    QByteArray out;
    // Blank text is no bytes, which lets "hex:" stand for an empty value.
    if (text.trimmed().isEmpty()) return out;
    out.reserve(text.size() / 3 + 1);
    for (qsizetype start = 0;;) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), start);
        const QStringView part = QStringView(text).mid(start, comma < 0 ? -1 : comma - start).trimmed();
        // Each part between commas is trimmed, so "01, ff" works; an empty part from "01,,ff" or a
        // trailing comma fails as "", and three digits such as "100" fail too.
        if (part.size() > 2 || !AllHex(part)) {
            *why = QStringLiteral("\"%1\" is not a hex byte").arg(part);
            return std::nullopt;
        }
        out.append(char(part.toUInt(nullptr, 16)));
        if (comma < 0) return out;
        start = comma + 1;
    }
}

// A quoted text starting at text[*pos] == '"', with \\ and \" escapes;
// *pos ends after the closing quote.
std::optional<QString> Unquote(const QString& text, qsizetype* pos)
{
    QString plain;
    for (qsizetype i = *pos + 1; i < text.size(); ++i) {
        // A backslash takes the next character as it is, so \n gives n, not a line end; a
        // backslash as the last character is kept, and the text then runs out without a closing
        // quote.
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            plain += text[++i];
        } else if (text[i] == QLatin1Char('"')) {
            *pos = i + 1;
            return plain;
        } else {
            plain += text[i];
        }
    }
    return std::nullopt;
}

// The right-hand side of a value line. REGEDIT4 files hold their string
// types' bytes as 8-bit text; the store keeps UTF-16.
std::optional<RegValue> ParseValue(const QString& text, bool regedit4, QString* why)
{
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype end = 0;
        auto plain = Unquote(text, &end);
        if (!plain) {
            *why = QStringLiteral("the text has no closing quote");
            return std::nullopt;
        }
        // The closing quote must end the value: "a" b is refused rather than cut short.
        if (end != text.size()) {
            *why = QStringLiteral("there is more after the closing quote");
            return std::nullopt;
        }
        return RegValue{REG_SZ, TRegistry::Utf16Bytes(*plain, true)};
    }
    // The prefix is matched in any letter case, and up to eight digits are taken, so dword:1a
    // gives 26, stored as four bytes.
    if (text.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = text.mid(6);
        if (digits.size() > 8 || !AllHex(digits)) {
            *why = QStringLiteral("a dword is up to 8 hex digits, such as dword:0000001a");
            return std::nullopt;
        }
        return RegValue{REG_DWORD, DwordBytes(digits.toUInt(nullptr, 16))};
    }
    std::uint32_t type = REG_BINARY;
    QString rest;
    if (text.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        rest = text.mid(4);
    } else if (text.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        // close is where "):" starts; when it is missing (-1) or right after "hex(" (4), number is
        // empty and AllHex refuses it. "hex(2):41,00" gives type 2 and the data 41 00.
        const qsizetype close = text.indexOf(QLatin1String("):"));
        const QString number = close > 4 ? text.mid(4, close - 4) : QString();
        if (number.size() > 8 || !AllHex(number)) {
            *why = QStringLiteral("hex(N): needs a type number N in hex");
            return std::nullopt;
        }
        type = number.toUInt(nullptr, 16);
        rest = text.mid(close + 2);
    } else {
        *why = QStringLiteral("a value is \"text\", dword:, hex: or hex(N):, or - to delete it");
        return std::nullopt;
    }
    auto data = ParseHex(rest, why);
    if (!data) return std::nullopt;
    // In a REGEDIT4 file the bytes of a string type are 8-bit characters, so they are read as
    // Latin-1 and turned into UTF-16 bytes for the store.
    if (regedit4 && (type == REG_SZ || type == REG_EXPAND_SZ || type == 7 /* REG_MULTI_SZ */))
        *data = TRegistry::Utf16Bytes(QString::fromLatin1(*data), false);
    return RegValue{type, *data};
}

// [Path], [-Path]: the key's path under the root, or why not.
std::optional<QString> ParseKeyLine(const QString& line, bool* deleting, QString* why)
{
    if (!line.endsWith(QLatin1Char(']'))) {
        *why = QStringLiteral("a key line ends with ]");
        return std::nullopt;
    }
    // The brackets are cut off before looking for the minus, so "[-HKLM\X]" deletes, and
    // "[HKLM\-X]" does not.
    QString inner = line.mid(1, line.size() - 2);
    *deleting = inner.startsWith(QLatin1Char('-'));
    if (*deleting) inner.remove(0, 1);
    QString path;
    // A path starting with a backslash is taken as it stands, with no root name.
    if (inner.startsWith(QLatin1Char('\\'))) {
        path = inner;  // this store's own form: the path under the root
    } else {
        // The root is the text before the first backslash, compared ignoring case;
        // "[HKLM\Software\X]" gives the path "\Software\X", the form KeyLine writes back after the
        // root.
        const QString root = inner.section(QLatin1Char('\\'), 0, 0);
        if (root.compare(QLatin1String(kRoot), Qt::CaseInsensitive) != 0 &&
            root.compare(QLatin1String("HKLM"), Qt::CaseInsensitive) != 0) {
            *why = root.isEmpty() ? QStringLiteral("the key line names no key")
                                  : QStringLiteral("%1 is refused: only HKEY_LOCAL_MACHINE (HKLM) exists here").arg(root);
            return std::nullopt;
        }
        path = inner.mid(root.size());
    }
    // "[-HKLM]" or "[-\]" leave a path with no parts; creating the root is let through, deleting
    // it is not.
    if (*deleting && IsRoot(path)) {
        *why = QStringLiteral("the root key cannot be deleted");
        return std::nullopt;
    }
    return path;
}

QString Decode(const QByteArray& bytes, bool* regedit4)
{
    *regedit4 = false;
    // Byte-order marks are checked first and dropped. A file with none is UTF-8, unless it starts
    // with the REGEDIT4 header: then it is read as Latin-1 and flagged, so that ParseValue widens
    // its string bytes.
    if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith(kHeader4)) {
        *regedit4 = true;
        return QString::fromLatin1(bytes);
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

// The path's parts are joined after the root with single backslashes, so "\Software\\X" gives
// HKEY_LOCAL_MACHINE\Software\X, and the root gives HKEY_LOCAL_MACHINE alone.
QString KeyLine(const QString& key)
{
    QString line = QLatin1String(kRoot);
    for (const QString& part : Parts(key)) line += QLatin1Char('\\') + part;
    return line;
}

QString NameText(const QString& name)
{
    // An empty name is the key's default value, written as @, the form ParseFile reads for it.
    return name.isEmpty() ? QStringLiteral("@") : Quote(name);
}

QString ValueText(const RegValue& v)
{
    switch (v.type) {
    case REG_SZ: {
        // Quoted only when the quotes give back every byte: whole UTF-16
        // code units, one terminating NUL, text that a line carries.
        QString text = TRegistry::FromUtf16Bytes(v.data);
        // Stored bytes such as 61 00 62 00 00 00 decode to "ab" and a NUL. An odd byte count, a
        // missing NUL or a control character other than tab falls back to hex(1):, so no byte is
        // lost.
        if (v.data.size() % 2 == 0 && text.endsWith(QChar(0))) {
            text.chop(1);
            if (QuotedFormCarries(text)) return Quote(text);
        }
        return QStringLiteral("hex(1):") + Hex(v.data);
    }
    case REG_DWORD:
        if (v.data.size() == 4) {
            std::uint32_t u = 0;
            std::memcpy(&u, v.data.constData(), 4);
            // Eight hex digits padded with zeros: 26 gives dword:0000001a, which ParseValue reads
            // back to the same four bytes.
            return QStringLiteral("dword:%1").arg(u, 8, 16, QLatin1Char('0'));
        }
        return QStringLiteral("hex(4):") + Hex(v.data);
    case REG_BINARY:
        return QStringLiteral("hex:") + Hex(v.data);
    default:
        // Any other type, REG_EXPAND_SZ included, keeps its number in lowercase hex, so type 7 is
        // written hex(7):.
        return QStringLiteral("hex(%1):").arg(v.type, 0, 16) + Hex(v.data);
    }
}

QString BareText(const RegValue& v)
{
    if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t u = 0;
        std::memcpy(&u, v.data.constData(), 4);
        return QString::number(u);
    }
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        QString text = TRegistry::FromUtf16Bytes(v.data);
        // Text is cut at the first NUL, so the terminator and anything after it are not shown; a
        // dword that is not four bytes falls through to hex.
        const qsizetype zero = text.indexOf(QChar(0));
        if (zero >= 0) text.truncate(zero);
        return text;
    }
    return Hex(v.data);
}

bool IsRoot(const QString& key)
{
    return Parts(key).isEmpty();
}

bool KnownType(const QString& type)
{
    return type == QLatin1String("sz") || type == QLatin1String("expand_sz") || type == QLatin1String("dword") ||
           type == QLatin1String("binary");
}

// Only the four names KnownType accepts give a value; any other type, or text that does not fit
// its type, gives nothing.
std::optional<RegValue> ParseTyped(const QString& type, const QString& text)
{
    if (type == QLatin1String("sz")) return RegValue{REG_SZ, TRegistry::Utf16Bytes(text, true)};
    if (type == QLatin1String("expand_sz")) return RegValue{REG_EXPAND_SZ, TRegistry::Utf16Bytes(text, true)};
    if (type == QLatin1String("dword")) {
        // Decimal or 0x-hex, never octal: "010" is ten.
        const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        const QString digits = hex ? text.mid(2) : text;
        if (!(hex ? AllHex(digits) : AllDigits(digits))) return std::nullopt;
        bool ok = false;
        // digits holds only decimal or hex digits here, so the one failure left is size:
        // 4294967296 is refused, and 0xffffffff is taken.
        const qulonglong n = digits.toULongLong(&ok, hex ? 16 : 10);
        if (!ok || n > 0xFFFFFFFFull) return std::nullopt;
        return RegValue{REG_DWORD, DwordBytes(std::uint32_t(n))};
    }
    // Blank text gives an empty binary value. ParseHex's reason is dropped here; TypeRule supplies
    // the message instead.
    if (type == QLatin1String("binary")) {
        QString why;
        if (auto data = ParseHex(text, &why)) return RegValue{REG_BINARY, *data};
    }
    return std::nullopt;
}

// Only dword and binary text can be refused by ParseTyped, so any type but dword gets the binary
// rule.
QString TypeRule(const QString& type)
{
    if (type == QLatin1String("dword"))
        return QStringLiteral("a dword is a decimal number or 0x and hex digits, from 0 to 4294967295");
    return QStringLiteral("binary data is hex bytes separated by commas, such as 01,ff");
}

Parsed ParseFile(const QByteArray& bytes)
{
    Parsed out;
    bool regedit4 = false;
    const QStringList lines = Decode(bytes, &regedit4).split(QLatin1Char('\n'));
    // None before the first key line, Open under a good key, Deleted under a [-key] line, and
    // Refused after a key line that was reported bad.
    enum class KeyState { None, Open, Deleted, Refused } state = KeyState::None;
    QString key;
    bool first = true;
    auto bad = [&](int line, const QString& why) { out.errors.push_back({line, why}); };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Set before continued lines are joined, so an error in a long value names its first line.
        const int lineNo = int(i) + 1;
        QString line = lines[i].trimmed();
        // A long value goes on over lines that end with a backslash.
        while (line.endsWith(QLatin1Char('\\')) && !line.startsWith(QLatin1Char('[')) && i + 1 < lines.size()) {
            // Each following line is trimmed before it is joined, so its indentation is dropped; a
            // backslash on the file's last line stays in place.
            line.chop(1);
            line += lines[++i].trimmed();
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        const bool header = line == QLatin1String(kHeader5) || line == QLatin1String(kHeader4);
        // first is cleared by the first line that is neither blank nor a comment, so a header is
        // accepted only there; the same header later is an error.
        if (std::exchange(first, false) && header) continue;
        if (header) {
            bad(lineNo, QStringLiteral("a header belongs on the first line"));
            continue;
        }
        QString why;
        // A key line that fails to parse still changes the state, so the values under it are not
        // put under the key before it.
        if (line.startsWith(QLatin1Char('['))) {
            bool deleting = false;
            auto path = ParseKeyLine(line, &deleting, &why);
            if (!path) {
                bad(lineNo, why);
                state = KeyState::Refused;
                continue;
            }
            key = *path;
            state = deleting ? KeyState::Deleted : KeyState::Open;
            out.changes.push_back({deleting ? RegChange::DeleteKey : RegChange::CreateKey, key, {}, {}});
            continue;
        }

        // "Name"=value, @=value, "Name"=-
        QString name;
        qsizetype pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            auto quoted = Unquote(line, &pos);
            if (!quoted) {
                bad(lineNo, QStringLiteral("the name has no closing quote"));
                continue;
            }
            name = *quoted;
        } else {
            bad(lineNo, QStringLiteral("not a key line, a value line or a comment"));
            continue;
        }
        const QString rest = line.mid(pos).trimmed();
        if (!rest.startsWith(QLatin1Char('='))) {
            bad(lineNo, QStringLiteral("there is no = after the name"));
            continue;
        }
        const QString rhs = rest.mid(1).trimmed();
        std::optional<RegValue> value;
        // A - on the right deletes the value and leaves value empty. The value's syntax is checked
        // before the key state, so a bad value is reported even under a missing, deleted or
        // refused key.
        if (rhs != QLatin1String("-") && !(value = ParseValue(rhs, regedit4, &why))) {
            bad(lineNo, why);
            continue;
        }
        if (state == KeyState::None || state == KeyState::Deleted) {
            bad(lineNo, state == KeyState::None ? QStringLiteral("a value before any [key] line")
                                                : QStringLiteral("a value under a key line that deletes the key"));
            continue;
        }
        // Values under a refused key are dropped without a second error.
        if (state == KeyState::Refused) continue;  // its key line is reported
        if (value)
            out.changes.push_back({RegChange::SetValue, key, name, *value});
        else
            out.changes.push_back({RegChange::DeleteValue, key, name, {}});
    }
    return out;
}

}  // namespace RegText
