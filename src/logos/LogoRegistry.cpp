// The logo button's registry form: one subkey per logo,
// \Software\Pavrin\Pavrin Logo v5.0\Logo<Tag>, with 15 values.

#include "logos/LogoFrame.h"

#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "platform/Log.h"

#include <cstring>

namespace {

// How each stored value is encoded. LoadFromRegistry checks a value read from the registry against
// its form before it touches any field.
enum class Form { String, Dword, Binary };

struct ValueSpec {
    const char* name;
    Form form;
};

// In the order they are read.
constexpr ValueSpec kReadOrder[] = {
    {"Caption", Form::String},     {"FirstLogoFile", Form::String}, {"SoundFile", Form::String},
    {"X", Form::Dword},            {"Y", Form::Dword},              {"AudioEnabled", Form::Dword},
    {"TimeEnabled", Form::Dword},  {"TimeStream", Form::Binary},    {"Append", Form::Dword},
    {"Loop", Form::Dword},         {"LoopToEnd", Form::Dword},      {"GPI", Form::Dword},
    {"LoadToMemory", Form::Dword}, {"PreviewFrame", Form::Dword},   {"Layer", Form::Dword},
};

RegValue StringForm(const QString& text)
{
    // SaveToRegistry compares these bytes with a kept fieldForm, so any change in how Utf16Bytes
    // encodes text would make every kept string look changed.
    return {REG_SZ, TRegistry::Utf16Bytes(text, true)};
}

RegValue DwordForm(std::int32_t value)
{
    QByteArray data(4, '\0');
    // A negative number keeps its bit pattern: -1 is stored as FF FF FF FF, and LoadFromRegistry's
    // memcpy into an int32_t turns it back into -1.
    const std::uint32_t u = std::uint32_t(value);
    std::memcpy(data.data(), &u, 4);   // little-endian host
    return {REG_DWORD, data};
}

bool SameValue(const RegValue& a, const RegValue& b)
{
    // The comparison is byte for byte, so a REG_EXPAND_SZ and a REG_SZ holding the same text count
    // as different.
    return a.type == b.type && a.data == b.data;
}

bool OfForm(const RegValue& value, Form form)
{
    switch (form) {
    case Form::String:
        return value.type == REG_SZ || value.type == REG_EXPAND_SZ;
    case Form::Dword:
        // The size check lets LoadFromRegistry copy exactly four bytes. A REG_DWORD of any other
        // size fails here and is kept raw.
        return value.type == REG_DWORD && value.data.size() == 4;
    case Form::Binary:
        return value.type == REG_BINARY;
    }
    return false;
}

}   // namespace

// For example, Tag 7 gives kLogoSettingsKey followed by \Logo7.
QString TLogoFrame::SubkeyPath() const
{
    return kLogoSettingsKey + QStringLiteral("\\Logo") + QString::number(Tag);
}

std::vector<std::pair<QString, RegValue>> TLogoFrame::FieldForms() const
{
    // A button with no layer is saved as 0. On load, 0 and any number outside 1..3 select table
    // entry 0.
    const int layer = Layer ? Layer->Number() : 0;
    // Entries are matched with kept_ by name only, so the names here must stay exactly those of
    // kReadOrder. WriteValues receives them in this order.
    return {
        {QStringLiteral("Caption"), StringForm(caption_)},
        {QStringLiteral("FirstLogoFile"), StringForm(fileName_)},
        {QStringLiteral("SoundFile"), StringForm(soundFile_)},
        {QStringLiteral("X"), DwordForm(X)},
        {QStringLiteral("Y"), DwordForm(Y)},
        {QStringLiteral("AudioEnabled"), DwordForm(AudioEnabled ? 1 : 0)},
        {QStringLiteral("TimeEnabled"), DwordForm(timeEnabled_ ? 1 : 0)},
        {QStringLiteral("TimeStream"), RegValue{REG_BINARY, TimeStream}},
        {QStringLiteral("Loop"), DwordForm(Loop ? 1 : 0)},
        {QStringLiteral("PreviewFrame"), DwordForm(previewFrame_)},
        {QStringLiteral("LoopToEnd"), DwordForm(LoopToEnd ? 1 : 0)},
        {QStringLiteral("Append"), DwordForm(Append ? 1 : 0)},
        {QStringLiteral("GPI"), DwordForm(gpi_)},
        {QStringLiteral("LoadToMemory"), DwordForm(LoadToMemory ? 1 : 0)},
        {QStringLiteral("Layer"), DwordForm(layer)},
    };
}

QStringList TLogoFrame::KeptRawValues() const
{
    QStringList names;
    for (const auto& [name, kept] : kept_) names << name;
    return names;
}

bool TLogoFrame::SaveToRegistry()
{
    auto values = FieldForms();
    // A value kept as read goes back unchanged while its field still has the
    // value it had when the load ended; once the field changed, the field's
    // own value is written and the kept one forgotten.
    for (auto& [name, value] : values) {
        auto it = kept_.find(name);
        if (it == kept_.end()) continue;
        // For example, suppose Layer was read as a REG_SZ, and the load ended with the layer
        // numbering 0. A save while it still numbers 0 writes the string back. After the layer
        // changes to 2, DWORD 2 is written and the kept entry is dropped.
        if (SameValue(it->second.fieldForm, value))
            value = it->second.raw;
        else
            kept_.erase(it);
    }
    TNtRegistry reg;
    if (!reg.OpenKey(SubkeyPath(), true)) {
        qCWarning(lcLogos).noquote() << "logo" << Tag << "not saved: its key" << SubkeyPath() << "does not open";
        return false;
    }
    const bool ok = reg.WriteValues(values);
    // The key is closed whether or not the write succeeded.
    reg.CloseKey();
    if (!ok) qCWarning(lcLogos).noquote() << "logo" << Tag << "not saved: its key keeps what it held";
    return ok;
}

bool TLogoFrame::SaveGPI()
{
    TNtRegistry reg;
    // Only GPI is written here. Kept values under other names stay as they are.
    if (!reg.OpenKey(SubkeyPath(), false)) {
        qCInfo(lcLogos).noquote() << "logo" << Tag << ": GPI" << gpi_ << "not written: it has no subkey" << SubkeyPath();
        return false;
    }
    const bool ok = reg.WriteInteger(QStringLiteral("GPI"), gpi_);
    reg.CloseKey();
    if (!ok) {
        qCWarning(lcLogos).noquote() << "logo" << Tag << ": GPI" << gpi_ << "not written into" << SubkeyPath();
        return false;
    }
    kept_.erase(QStringLiteral("GPI"));   // what is stored now is the field's own form
    return true;
}

bool TLogoFrame::LoadFromRegistry(const QString& baseKey, DoneCallback done)
{
    TNtRegistry reg;
    const QString key = baseKey + QStringLiteral("\\Logo") + QString::number(Tag);
    // When the key does not open, kept_ and every field stay as they were, and no load is asked
    // for.
    if (!reg.OpenKeyReadOnly(key)) return false;
    // A value missing from the key leaves its field unchanged and keeps nothing.
    kept_.clear();
    for (const ValueSpec& spec : kReadOrder) {
        const QString name = QString::fromLatin1(spec.name);
        const std::optional<RegValue> raw = reg.ReadRaw(name);
        if (!raw) continue;
        if (!OfForm(*raw, spec.form)) {
            qCWarning(lcLogos).noquote() << "logo" << Tag << ": value" << name << "has registry type" << raw->type
                                         << "of" << raw->data.size() << "bytes, not its field's; the field keeps"
                                         << "its value and the value is kept as it is";
            // The fieldForm stays empty until the loop after the reads fills it in.
            kept_[name] = KeptValue{*raw, {}};
            continue;
        }
        std::int32_t number = 0;
        // The copy uses host byte order, matching DwordForm.
        if (spec.form == Form::Dword) std::memcpy(&number, raw->data.constData(), 4);
        const std::string n = spec.name;
        if (n == "Caption") SetCaption(TRegistry::StringData(raw->data));
        else if (n == "FirstLogoFile") SetFileName(TRegistry::StringData(raw->data));
        else if (n == "SoundFile") SetSoundFile(TRegistry::StringData(raw->data));
        else if (n == "X") X = number;
        else if (n == "Y") Y = number;
        else if (n == "AudioEnabled") AudioEnabled = number != 0;
        else if (n == "TimeEnabled") SetTimeEnabled(number != 0);
        else if (n == "TimeStream") TimeStream = raw->data;
        else if (n == "Append") Append = number != 0;
        else if (n == "Loop") Loop = number != 0;
        else if (n == "LoopToEnd") LoopToEnd = number != 0;
        else if (n == "GPI") SetGPI(std::uint8_t(number));
        else if (n == "LoadToMemory") LoadToMemory = number != 0;
        else if (n == "PreviewFrame") SetPreviewFrame(number);
        else if (n == "Layer") {
            // For example, a stored 2 selects entry 2, while a stored 5 or -1 selects entry 0.
            const int index = number >= 1 && number <= 3 ? number : 0;
            LayerTable& table = MemoryLayers();
            // If entry 0 is empty too, Layer keeps the value it had before the load.
            if (table[std::size_t(index)]) Layer = table[std::size_t(index)].get();
            else if (table[0]) Layer = table[0].get();
        }
    }
    reg.CloseKey();
    // The fields' own forms at the end of the load decide later whether a
    // kept value still stands for its field.
    for (const auto& [name, value] : FieldForms()) {
        auto it = kept_.find(name);
        if (it != kept_.end()) it->second.fieldForm = value;
    }
    // This runs after the Layer value may have changed Layer.
    SetLayerCaption();
    // The frames are asked for only after every field, LoadToMemory included, has been read. The
    // true returned reports that the key was read, not that this request has finished.
    Ask({Request::Load, ProgressBar, LoadToMemory, true, std::move(done), {}});
    return true;
}
