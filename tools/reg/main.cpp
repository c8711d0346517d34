// pavrin-reg: list, read, write and delete the program's settings, and export
// or import keys as regedit's text, as one would with regedit.
//
// The store is the one the program uses (PAVRIN_REGISTRY overrides where).
// Read commands (list, get, export) never create a store or its folder; a
// store that is not there reads as empty. Usage errors exit 2, anything not
// done exits 1, and each failure is said in one line.

#include "ProgramVersion.h"
#include "platform/Log.h"
#include "platform/Registry.h"
#include "platform/RuntimeFolder.h"
#include "RegText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTextStream>

namespace {

QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}
QTextStream& Err()
{
    static QTextStream err(stderr);
    return err;
}

constexpr const char* kUsage =
    "usage: pavrin-reg list [KEY]\n"
    "       pavrin-reg get [--value] KEY NAME\n"
    "       pavrin-reg set KEY NAME sz|expand_sz|dword|binary VALUE\n"
    "       pavrin-reg delete KEY [NAME]\n"
    "       pavrin-reg export KEY\n"
    "       pavrin-reg import FILE|-\n"
    "       pavrin-reg --help | --version\n";

int Help()
{
    Out() << kUsage
          << "\n"
             "Reads and writes the settings store of Pavrin Logo: the file PAVRIN_REGISTRY names, else\n"
             "$XDG_STATE_HOME/pavrin/registry.db (~/.local/state/pavrin/registry.db).\n"
             "KEY is a path under HKEY_LOCAL_MACHINE, such as '\\Software\\Pavrin\\DecklinkCard'.\n"
             "\n"
             "  list     the subkeys and values of KEY (the root when KEY is left out)\n"
             "  get      one value in regedit's form; with --value the bare value: a dword in\n"
             "           decimal, text as it stands, other data as hex bytes (01,ff)\n"
             "  set      writes a value, creating the key: a dword is decimal or 0x and hex digits,\n"
             "           0 to 4294967295; binary is hex bytes separated by commas (01,ff)\n"
             "  delete   deletes the value NAME, or the key with all under it\n"
             "  export   KEY and all under it as a regedit file, on standard output\n"
             "  import   a regedit file (\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"),\n"
             "           all of it or, when any line is bad, nothing\n"
             "\n"
             "Read commands never create a store. Exit code: 0 done, 1 not done, 2 usage error.\n";
    Out().flush();
    return 0;
}

int Usage()
{
    Err() << kUsage;
    Err().flush();
    return 2;
}

QString Normal(const QString& key)
{
    return key.startsWith(QLatin1Char('\\')) ? key : QLatin1Char('\\') + key;
}

// Writes the key and everything under it, each key before its subkeys and
// the subkeys in the order of their names, in UTF-8 as Out() writes. The
// walk goes by the keys' ids with a stack of its own; the key line is one
// buffer, cut back to the parent's line and the key's name added, so each
// key costs two queries and the bytes it writes.
void ExportTree(RegistryStore& store, RegKeyId top, const QString& topPath)
{
    struct Pending {
        RegKeyId key;
        qsizetype parentLength;   // of the line; -1 for the top
        QByteArray name;
    };
    Out().flush();
    QByteArray line = RegText::KeyLine(topPath).toUtf8(), text;
    std::vector<Pending> pending{{top, -1, {}}};
    auto flush = [&] {
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        text.resize(0);
    };
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (next.parentLength >= 0) {
            line.truncate(next.parentLength);
            line += '\\';
            line += next.name;
        }
        text += '[';
        text += line;
        text += "]\n";
        for (const auto& [name, value] : store.Values(next.key))
            text += (RegText::NameText(name) + QLatin1Char('=') + RegText::ValueText(value) + QLatin1Char('\n')).toUtf8();
        text += '\n';
        if (text.size() >= (1 << 20)) flush();
        const auto subs = store.SubKeys(next.key);
        for (auto sub = subs.rbegin(); sub != subs.rend(); ++sub) pending.push_back({sub->first, line.size(), sub->second.toUtf8()});
    }
    flush();
    std::fflush(stdout);
}

std::optional<QByteArray> ReadInput(const QString& file)
{
    QFile in;
    const bool opened = file == QLatin1String("-") ? in.open(stdin, QIODevice::ReadOnly)
                                                   : (in.setFileName(file), in.open(QIODevice::ReadOnly));
    if (!opened) return std::nullopt;
    return in.readAll();
}

int Import(const QString& file, const QString& storePath)
{
    auto bytes = ReadInput(file);
    if (!bytes) {
        Err() << "pavrin-reg: cannot read " << file << '\n';
        return 1;
    }
    const RegText::Parsed parsed = RegText::ParseFile(*bytes);
    if (!parsed.errors.empty()) {
        for (const RegText::LineError& e : parsed.errors)
            Err() << "pavrin-reg: " << file << " line " << e.line << ": " << e.reason << '\n';
        Err() << "pavrin-reg: nothing imported (" << parsed.errors.size()
              << (parsed.errors.size() == 1 ? " bad line)\n" : " bad lines)\n");
        return 1;
    }
    RegistryStore store(storePath);
    if (!store.Writable()) {
        if (store.Ok()) Err() << "pavrin-reg: nothing imported\n";  // the store has said why
        return 1;
    }
    QString why;
    if (!store.Apply(parsed.changes, &why)) {
        Err() << "pavrin-reg: nothing imported: " << why << '\n';
        return 1;
    }
    return 0;
}

// A read command's store: none when there is no file (it reads as empty).
bool StoreMissing(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT) return false;
    Err() << "pavrin-reg: there is no settings store at " << path << "; it reads as empty\n";
    return true;
}

int List(TRegistry* reg, const QString& key)
{
    if (!reg) {
        if (RegText::IsRoot(key)) return 0;
    } else if (reg->OpenKeyReadOnly(key)) {
        for (const QString& sub : reg->GetKeyNames()) Out() << '[' << sub << "]\n";
        for (const QString& name : reg->GetValueNames())
            if (auto v = reg->ReadRaw(name)) Out() << RegText::NameText(name) << '=' << RegText::ValueText(*v) << '\n';
        return 0;
    }
    Err() << "pavrin-reg: no key " << Normal(key) << '\n';
    return 1;
}

int Get(TRegistry* reg, const QString& key, const QString& name, bool bare)
{
    auto v = reg && reg->OpenKeyReadOnly(key) ? reg->ReadRaw(name) : std::nullopt;
    if (!v) {
        Err() << "pavrin-reg: no value " << name << " under " << Normal(key) << '\n';
        return 1;
    }
    Out() << (bare ? RegText::BareText(*v) : RegText::ValueText(*v)) << '\n';
    return 0;
}

int Export(TRegistry* reg, const QString& key)
{
    const std::optional<RegKeyId> top = reg ? reg->Store().FindKey(key) : std::nullopt;
    if (!top) {
        Err() << "pavrin-reg: no key " << Normal(key) << '\n';
        return 1;
    }
    Out() << RegText::kHeader5 << "\n\n";
    ExportTree(reg->Store(), *top, key);
    return 0;
}

// list, get and export: on the store as it is, creating nothing.
int Read(const QString& cmd, const QStringList& args, bool bare)
{
    const QString path = RegistryStore::StorePath();
    std::optional<RegistryStore> store;
    std::optional<TRegistry> reg;
    if (!StoreMissing(path)) {
        store.emplace(path, RegistryStore::OpenMode::ReadOnly);
        if (!store->Ok()) return 1;  // the store has said why
        reg.emplace(*store);
    }
    TRegistry* r = reg ? &*reg : nullptr;
    if (cmd == QLatin1String("list")) return List(r, args.value(0));
    if (cmd == QLatin1String("get")) return Get(r, args[0], args[1], bare);
    return Export(r, args[0]);
}

// The bytes as text, every character kept (a leading byte order mark too);
// nullopt when they are not UTF-8, with *at the offset of the first byte
// that is not. Text is kept as UTF-16, so other bytes could only be kept
// changed (each as U+FFFD).
std::optional<QString> Utf8Text(const QByteArray& bytes, qsizetype* at)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (!decoder.hasError()) return text;
    const QByteArray again = text.toUtf8();
    for (*at = 0; *at < bytes.size() && *at < again.size() && bytes[*at] == again[*at];) ++*at;
    if (*at == bytes.size()) {   // a sequence cut short by the end, such as EF BF: its first byte
        --*at;
        while (*at > 0 && (std::uint8_t(bytes[*at]) & 0xC0) == 0x80) --*at;
    }
    return std::nullopt;
}

// set's KEY, NAME, TYPE and VALUE as given, made text here rather than by
// the application (which would change bytes that are not UTF-8, and drop a
// leading byte order mark); one line and nullopt for the first of KEY, NAME
// and VALUE that is not UTF-8.
std::optional<QStringList> SetArguments(char** argv)
{
    static const char* const kRoles[] = {"the key", "the name", nullptr, "the value"};
    QStringList args;
    for (int i = 0; i < 4; ++i) {
        const QByteArray bytes(argv[i]);
        if (!kRoles[i]) {   // the type: one of a few ASCII words, else a usage error
            args << QString::fromLocal8Bit(bytes);
            continue;
        }
        qsizetype at = 0;
        const std::optional<QString> text = Utf8Text(bytes, &at);
        if (!text) {
            Err() << "pavrin-reg: " << kRoles[i] << " is not UTF-8 text (byte "
                  << QStringLiteral("0x%1").arg(std::uint8_t(bytes[at]), 2, 16, QLatin1Char('0')) << " at offset "
                  << at << "); settings keep text as Unicode, and these bytes would be kept changed: not written\n";
            return std::nullopt;
        }
        args << *text;
    }
    return args;
}

int Set(const QStringList& args)
{
    const QString type = args[2].toLower(), text = args[3];
    if (!RegText::KnownType(type)) {
        Err() << "pavrin-reg: unknown type \"" << args[2] << "\": the types are " << RegText::kTypeNames << '\n';
        return 2;
    }
    const std::optional<RegValue> v = RegText::ParseTyped(type, text);
    if (!v) {
        Err() << "pavrin-reg: \"" << text << "\" is not a " << type << " value: " << RegText::TypeRule(type) << '\n';
        return 2;
    }
    RegistryStore store(RegistryStore::StorePath());
    if (!store.Ok()) return 1;  // the store has said why
    TRegistry reg(store);
    if (!store.Writable() || !reg.OpenKey(args[0], true) || !reg.WriteRaw(args[1], *v)) {
        Err() << "pavrin-reg: " << args[1] << " under " << Normal(args[0]) << " not written\n";
        return 1;
    }
    return 0;
}

int Delete(const QStringList& args)
{
    const QString path = RegistryStore::StorePath();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        Err() << "pavrin-reg: there is no settings store at " << path << "; nothing deleted\n";
        return 1;
    }
    RegistryStore store(path);
    if (!store.Ok()) return 1;  // the store has said why
    auto notDeleted = [](const QString& why) {
        Err() << "pavrin-reg: " << why << ": nothing deleted\n";
        return 1;
    };
    const bool value = args.size() == 2;
    if (!value && RegText::IsRoot(args[0])) return notDeleted(QStringLiteral("the root key cannot be deleted"));
    const std::optional<RegKeyId> key = store.FindKey(args[0]);
    if (!key) return notDeleted(QStringLiteral("no key ") + Normal(args[0]));
    if (value && !store.GetValue(*key, args[1]))
        return notDeleted(QStringLiteral("no value %1 under %2").arg(args[1], Normal(args[0])));
    if (!store.Writable()) {
        Err() << "pavrin-reg: nothing deleted\n";  // the store has said why
        return 1;
    }
    QString why;
    if (!store.Apply({{value ? RegChange::DeleteValue : RegChange::DeleteKey, args[0], args.value(1), {}}}, &why))
        return notDeleted(why);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    PrepareRuntimeFolder();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) return Help();
    if (args.size() == 1 && (args[0] == QLatin1String("--version") || args[0] == QLatin1String("-v"))) {
        Out() << "pavrin-reg " << programversion::kText << "\n";
        Out().flush();
        return 0;
    }
    if (args.isEmpty()) return Usage();
    const QString cmd = args.takeFirst();
    int rc = 2;
    if (cmd == QLatin1String("list") && args.size() <= 1) {
        rc = Read(cmd, args, false);
    } else if (cmd == QLatin1String("get") && (args.size() == 2 || args.size() == 3)) {
        const bool bare = args.removeAll(QStringLiteral("--value")) > 0;
        rc = args.size() == 2 ? Read(cmd, args, bare) : Usage();
    } else if (cmd == QLatin1String("export") && args.size() == 1) {
        rc = Read(cmd, args, false);
    } else if (cmd == QLatin1String("set") && args.size() == 4 && argc == 6) {
        const std::optional<QStringList> text = SetArguments(argv + 2);
        rc = text ? Set(*text) : 1;
    } else if (cmd == QLatin1String("delete") && (args.size() == 1 || args.size() == 2)) {
        rc = Delete(args);
    } else if (cmd == QLatin1String("import") && args.size() == 1) {
        rc = Import(args[0], RegistryStore::StorePath());
    } else {
        rc = Usage();
    }
    Out().flush();
    Err().flush();
    return rc;
}
