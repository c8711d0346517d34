#pragma once
// RegText: regedit's text form of keys and values, which pavrin-reg writes
// and reads: key lines [HKEY_LOCAL_MACHINE\Path], value lines "Name"="text",
// "Name"=dword:0000001a, "Name"=hex:01,02 (REG_BINARY) and hex(N):...
// (other types), "Name"=- to delete a value, [-Path] to delete a key.
// As regedit does, REG_EXPAND_SZ is always written as hex(2): and REG_SZ as
// hex(1): when quotes cannot give it back as it is: a line end or another
// control character but tab, a NUL before its end, no terminating NUL, a
// lone UTF-16 surrogate or an odd byte.

#include "platform/RegistryStore.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace RegText {

inline constexpr const char* kHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr const char* kHeader4 = "REGEDIT4";
inline constexpr const char* kTypeNames = "sz, expand_sz, dword and binary";

// The key as a key line's text (without brackets), from the root's full name.
QString KeyLine(const QString& key);
// A value's name as a value line writes it: "Name", or @ for the unnamed one.
QString NameText(const QString& name);
// The right-hand side of a value line.
QString ValueText(const RegValue& value);
// The value alone: a dword in decimal, text as it stands, else hex bytes.
QString BareText(const RegValue& value);
bool IsRoot(const QString& key);

// The value pavrin-reg set makes of TYPE and VALUE; nullopt when VALUE does
// not fit TYPE (TypeRule says what does) or TYPE is unknown.
bool KnownType(const QString& type);
std::optional<RegValue> ParseTyped(const QString& type, const QString& text);
QString TypeRule(const QString& type);

struct LineError {
    int line = 0;
    QString reason;
};
struct Parsed {
    std::vector<RegChange> changes;  // in the file's order
    std::vector<LineError> errors;   // every bad line, with its reason
};
// Reads a whole regedit file: UTF-16 or UTF-8 (with or without a byte order
// mark), or 8-bit text after a REGEDIT4 header.
Parsed ParseFile(const QByteArray& bytes);

}  // namespace RegText
