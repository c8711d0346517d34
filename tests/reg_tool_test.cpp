// pavrin-reg, run as a program on real store files: its words, exit codes,
// the values it reads and writes, and regedit's files.

#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/StoreFixtures.h"
#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const std::string kKey = "\\Software\\Pavrin\\DecklinkCard";

// Collects one run of the tool: rc stays -1 unless a run sets it, and out and err hold everything
// written to standard output and standard error.
struct Result {
    int rc = -1;
    std::string out, err;

    // Counts the non-empty lines of standard error, so a trailing newline or a blank line does not
    // add to the count the tests compare.
    int ErrLines() const
    {
        std::istringstream in(err);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += !line.empty();
        return n;
    }
};

// Reads a whole file as raw bytes; the binary mode keeps CR bytes and any non-UTF-8 bytes exactly
// as written.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs pavrin-reg (as user, when given) and collects what it wrote where.
Result RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const OtherUser* user = nullptr)
{
    // The tool is found by pasting the PAVRIN_BIN_DIR string literal in front of the program name
    // at compile time.
    const std::string bin = PAVRIN_BIN_DIR "/pavrin-reg";
    // mkstemp replaces each XXXXXX tail in place, so the arrays must stay writable and hold the
    // real names that are later read and unlinked.
    char outPath[] = "/tmp/pavrin-reg-out.XXXXXX", errPath[] = "/tmp/pavrin-reg-err.XXXXXX";
    const int outFd = ::mkstemp(outPath), errFd = ::mkstemp(errPath);
    Result r;
    {
        // With a user, setpriv is started with the argument list built by user->Command; without
        // one, the tool is started directly with args.
        ChildProcess child(user ? "setpriv" : bin, user ? user->Command(bin, args) : args,
                           ChildProcess::Options{env, outFd, errFd});
        // The inner block ends child's lifetime before the descriptors are closed and the two
        // files are read back.
        r.rc = child.Wait(30000);
    }
    ::close(outFd);
    ::close(errFd);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    ::unlink(outPath);
    ::unlink(errPath);
    return r;
}

// ASSERT_TRUE returns from this void helper on failure, so the caller's test goes on and the next
// step meets a missing or stale file.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class RegTool : public ::testing::Test {
protected:
    // Each run gets env_, which points the tool at this test's own store file inside dir_.
    Result Run(const std::vector<std::string>& args) { return RunTool(args, env_); }
    std::string Value(const std::string& key, const std::string& name)
    {
        Result r = Run({"get", "--value", key, name});
        // A failed lookup becomes "(rc N)" instead of output, so one string comparison shows a
        // missing value as, for example, "(rc 1)".
        return r.rc == 0 ? r.out : "(rc " + std::to_string(r.rc) + ")";
    }
    std::string File(const char* name) { return dir_.filePath(name).toStdString(); }

    // dir_ must stay declared before store_ and env_: members are built in declaration order, and
    // store_ calls dir_.filePath while env_ reads store_.
    QTemporaryDir dir_;
    const std::string store_ = dir_.filePath("registry.db").toStdString();
    std::vector<std::string> env_{"PAVRIN_REGISTRY=" + store_};
};

TEST_F(RegTool, HelpIsOnStandardOutputAndUsageErrorsExitTwo)
{
    // Each form of help must exit 0 and print to standard output only, with nothing on standard
    // error.
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"get", "--help"}}) {
        Result r = Run(args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(r.out.find("usage: pavrin-reg list [KEY]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("get [--value] KEY NAME"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // The argument lists are no command, an unknown word, get without a name, and set without its
    // data; each must exit 2 with usage text on standard error only.
    for (const auto& args : {std::vector<std::string>{}, {"frob"}, {"get", kKey}, {"set", kKey, "A", "dword"}}) {
        Result r = Run(args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    // Neither help nor a usage error may create the store file.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(store_)));
}

TEST_F(RegTool, DwordIsDecimalOrHexNeverOctal)
{
    // Each text is set as its own value; a refused text must leave that value absent.
    struct Case {
        const char* text;
        const char* value;  // nullptr: refused
    } cases[] = {
        {"010", "10"}, {"007", "7"}, {"0", "0"}, {"26", "26"}, {"0x1A", "26"}, {"0X1a", "26"},
        {"4294967295", "4294967295"}, {"0xFFFFFFFF", "4294967295"},
        {"4294967296", nullptr}, {"0x100000000", nullptr}, {"-1", nullptr}, {"+5", nullptr},
        {"0x", nullptr}, {"", nullptr}, {"1e3", nullptr}, {"08x", nullptr}, {" 5", nullptr},
        {"99999999999999999999999", nullptr},
    };
    // row gives each case a fresh name V0, V1 and so on, so one refused case cannot find a value
    // that an earlier case wrote.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const std::string name = "V" + std::to_string(row++);
        Result set = Run({"set", kKey, name, "dword", c.text});
        if (c.value) {
            EXPECT_EQ(set.rc, 0) << set.err;
            // "010" must read as decimal ten, not octal eight, and "0x1A" as 26; the limit is
            // 4294967295, so 4294967296 and 0x100000000 fail.
            EXPECT_EQ(Value(kKey, name), std::string(c.value) + "\n");
        } else {
            EXPECT_EQ(set.rc, 2);
            EXPECT_NE(set.err.find("from 0 to 4294967295"), std::string::npos) << set.err;
            // A refused set exits 2, and the later get for that name exits 1 because nothing was
            // stored.
            EXPECT_EQ(Value(kKey, name), "(rc 1)");
        }
    }
}

TEST_F(RegTool, GetValuePrintsTheBareValueAndTypesAreNamed)
{
    ASSERT_EQ(Run({"set", kKey, "Format", "sz", "1080i50 \"Grün\""}).rc, 0);
    ASSERT_EQ(Run({"set", kKey, "Path", "expand_sz", "%HOME%\\logos"}).rc, 0);
    ASSERT_EQ(Run({"set", kKey, "Speed", "dword", "0x1a"}).rc, 0);
    ASSERT_EQ(Run({"set", kKey, "Blob", "binary", "00,01,fe,ff"}).rc, 0);
    EXPECT_EQ(Value(kKey, "Format"), "1080i50 \"Grün\"\n");
    EXPECT_EQ(Value(kKey, "Path"), "%HOME%\\logos\n");
    EXPECT_EQ(Value(kKey, "Speed"), "26\n");
    EXPECT_EQ(Value(kKey, "Blob"), "00,01,fe,ff\n");
    // Without --value, get prints the regedit form: 26 becomes dword:0000001a, with eight hex
    // digits.
    EXPECT_EQ(Run({"get", kKey, "Speed"}).out, "dword:0000001a\n");
    // In the quoted form each inner quote gains a backslash, so the stored value 1080i50 "Grün" is
    // printed inside quotes with \" around Grün.
    EXPECT_EQ(Run({"get", kKey, "Format"}).out, "\"1080i50 \\\"Grün\\\"\"\n");

    Result unknown = Run({"set", kKey, "Q", "qword", "1"});
    EXPECT_EQ(unknown.rc, 2);
    EXPECT_NE(unknown.err.find("unknown type \"qword\""), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("sz, expand_sz, dword and binary"), std::string::npos) << unknown.err;
    // Bad hex in binary data is a usage error (exit 2), and nothing is stored under B.
    Result badHex = Run({"set", kKey, "B", "binary", "01,zz"});
    EXPECT_EQ(badHex.rc, 2);
    EXPECT_EQ(Value(kKey, "B"), "(rc 1)");
}

TEST_F(RegTool, ReadCommandsCreateNoStore)
{
    // The two stores are a path given in PAVRIN_REGISTRY, and a default path built under
    // XDG_STATE_HOME.
    const QString state = dir_.filePath("state");
    struct Store {
        const char* what;
        std::vector<std::string> env;
        QString path;
    } stores[] = {
        {"named", {"PAVRIN_REGISTRY=" + File("sub/registry.db")}, dir_.filePath("sub/registry.db")},
        {"default", {"PAVRIN_REGISTRY", "XDG_STATE_HOME=" + state.toStdString()}, state + "/pavrin/registry.db"},
    };
    for (const Store& s : stores) {
        SCOPED_TRACE(s.what);
        const std::string where = "there is no settings store at " + s.path.toStdString();
        struct Command {
            std::vector<std::string> args;
            int rc;
            // A whole-store list with no store exits 0 with one line; lookups under a key exit 1
            // with two lines; delete exits 1 with one line.
            int lines;  // on standard error: where it looked, and what was not there
        } commands[] = {
            {{"list"}, 0, 1}, {{"list", "\\"}, 0, 1}, {{"list", kKey}, 1, 2}, {{"get", kKey, "Speed"}, 1, 2},
            {{"get", "--value", kKey, "Speed"}, 1, 2}, {{"export", kKey}, 1, 2}, {{"delete", kKey}, 1, 1},
        };
        for (const Command& c : commands) {
            Result r = RunTool(c.args, s.env);
            EXPECT_EQ(r.rc, c.rc) << c.args[0];
            EXPECT_EQ(r.out, "") << c.args[0];
            EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
            EXPECT_EQ(r.ErrLines(), c.lines) << r.err;
        }
        // The check is on the parent folder of the store path, so even creating a folder counts as
        // a write.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(s.path).path())) << "a read command made the folder";
        // A write command makes it.
        EXPECT_EQ(RunTool({"set", kKey, "Speed", "dword", "25"}, s.env).rc, 0);
        EXPECT_TRUE(QFile::exists(s.path));
    }
}

// Regedit writes UTF-16 with a byte order mark, CRLF line ends, and long
// hex values over several lines.
QByteArray Utf16File(const QString& text)
{
    // The file starts with the bytes FF FE, the little-endian UTF-16 byte order mark.
    QByteArray bytes("\xFF\xFE", 2);
    QString crlf = text;
    // Each LF becomes CRLF before encoding, as regedit writes line ends.
    crlf.replace("\n", "\r\n");
    for (QChar c : crlf) {
        // Each UTF-16 unit is written low byte first; Ä (U+00C4) becomes C4 00.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

TEST_F(RegTool, ImportReadsWhatRegeditWrites)
{
    // Old is set so the file's "Old"=- line has a value to delete.
    ASSERT_EQ(Run({"set", kKey, "Old", "dword", "1"}).rc, 0);
    // Gone has a child key Deeper, so the [-...Gone] line must remove a key together with its
    // subkeys.
    ASSERT_EQ(Run({"set", "\\Software\\Pavrin\\Gone\\Deeper", "X", "dword", "1"}).rc, 0);
    WriteBytes(dir_.filePath("five.reg"), Utf16File(QString::fromUtf8(
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pavrin\\DecklinkCard]\n"
        "\"MixerSpeed\"=dword:0000001a\n"
        "\"Name\"=\"Card \\\"Ä\\\" C:\\\\path\"\n"
        "@=\"unnamed\"\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
        "  17,18,19\n"
        "\"Expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\n"
        "\"Old\"=-\n"
        "\n"
        "[hklm\\Software\\Pavrin\\Other]\n"
        "; a comment\n"
        "\"X\"=dword:00000001\n"
        "\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Pavrin\\Gone]\n")));
    // The file uses the long and short root names in mixed case, @ for the unnamed value, a hex
    // line continued with a trailing backslash, a comment line and delete lines.
    Result r = Run({"import", File("five.reg")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Value(kKey, "MixerSpeed"), "26\n");
    EXPECT_EQ(Value(kKey, "Name"), "Card \"Ä\" C:\\path\n");
    // An empty name reads the value written with @ in the file.
    EXPECT_EQ(Value(kKey, ""), "unnamed\n");
    // The 26 blob bytes split over two lines with a backslash come back as one list.
    EXPECT_EQ(Value(kKey, "Blob"), "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19\n");
    // The hex(2) bytes are UTF-16 code units with a two-byte zero terminator, and read back as
    // %HOME% without the terminator.
    EXPECT_EQ(Value(kKey, "Expand"), "%HOME%\n");
    EXPECT_EQ(Value(kKey, "Old"), "(rc 1)");
    EXPECT_EQ(Value("\\Software\\Pavrin\\Other", "X"), "1\n");
    // Only DecklinkCard and Other remain under Pavrin; the [-...Gone] line removed Gone with its
    // subkey.
    EXPECT_EQ(Run({"list", "\\Software\\Pavrin"}).out, "[DecklinkCard]\n[Other]\n");

    // REGEDIT4: 8-bit text, and string types' hex bytes are 8-bit too.
    WriteBytes(dir_.filePath("four.reg"), QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Four]\r\n"
                                                     "\"Text\"=\"caf\xe9\"\r\n\"Exp\"=hex(2):25,41,25,00\r\n"));
    // In a REGEDIT4 file each byte is one character; the string types' hex(2) bytes 25,41,25,00
    // read as %A% with a one-byte terminator.
    r = Run({"import", File("four.reg")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Value("\\Software\\Four", "Text"), "café\n");
    EXPECT_EQ(Value("\\Software\\Four", "Exp"), "%A%\n");
}

TEST_F(RegTool, ImportWithAnyBadLineImportsNothing)
{
    ASSERT_EQ(Run({"set", kKey, "Keep", "dword", "1"}).rc, 0);
    // This export is the store as it was, for comparison after the failed import.
    const std::string before = Run({"export", "\\Software"}).out;
    WriteBytes(dir_.filePath("bad.reg"),
               "Windows Registry Editor Version 5.00\n"                  // 1
               "\"Early\"=dword:00000001\n"                              // 2
               "[HKEY_LOCAL_MACHINE\\Software\\Pavrin\\DecklinkCard]\n"  // 3
               "\"Keep\"=dword:00000002\n"                               // 4 good
               "\"Big\"=dword:123456789\n"                               // 5
               "\"Open\"=\"no end\n"                                     // 6
               "\"Bytes\"=hex:01,zz\n"                                   // 7
               "\"Kind\"=qword:1\n"                                      // 8
               "[HKEY_CURRENT_USER\\Software\\X]\n"                      // 9
               "\"Under\"=dword:00000001\n"                              // 10 (its key is refused)
               "[-HKLM]\n"                                               // 11
               "[HKLM\\Software\\New]\n"                                 // 12 good
               "\"A\"=dword:00000001\n"                                  // 13 good
               "junk\n"                                                  // 14
               "Windows Registry Editor Version 5.00\n");                // 15
    // The trailing comments number the file's lines; the tool must report bad lines by these
    // numbers.
    Result r = Run({"import", File("bad.reg")});
    EXPECT_EQ(r.rc, 1);
    struct Bad {
        int line;
        const char* reason;
    } bad[] = {
        {2, "before any [key] line"}, {5, "up to 8 hex digits"}, {6, "no closing quote"},
        {7, "\"zz\" is not a hex byte"}, {8, "a value is \"text\", dword:, hex: or hex(N):"},
        {9, "HKEY_CURRENT_USER is refused: only HKEY_LOCAL_MACHINE (HKLM) exists here"},
        {11, "the root key cannot be deleted"}, {14, "not a key line"}, {15, "header belongs on the first line"},
    };
    for (const Bad& b : bad) {
        const std::string line = File("bad.reg") + " line " + std::to_string(b.line) + ": ";
        const auto at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
        // Only the text from the matched line prefix to the end of that error line is searched, so
        // a reason printed for another line cannot match.
        EXPECT_EQ(r.err.substr(at, r.err.find('\n', at) - at).find(b.reason) == std::string::npos, false)
            << b.reason << "\n" << r.err;
    }
    EXPECT_NE(r.err.find("nothing imported (9 bad lines)"), std::string::npos) << r.err;
    // Ten lines means one line for each of the nine bad lines plus the summary line.
    EXPECT_EQ(r.ErrLines(), 10) << r.err;
    EXPECT_EQ(Run({"export", "\\Software"}).out, before);
}

TEST_F(RegTool, ExportedKeysImportAsTheyWere)
{
    // The largest dword, text with quotes and a backslash, empty binary data and a subkey together
    // cover the quoting and formats of the export.
    ASSERT_EQ(Run({"set", kKey, "Speed", "dword", "4294967295"}).rc, 0);
    ASSERT_EQ(Run({"set", kKey, "Text", "sz", "a \"b\" \\c"}).rc, 0);
    ASSERT_EQ(Run({"set", kKey + "\\Sub", "Blob", "binary", ""}).rc, 0);
    ASSERT_EQ(Run({"set", kKey + "\\Sub", "Path", "expand_sz", "%X%"}).rc, 0);
    const Result exported = Run({"export", "\\Software\\Pavrin"});
    ASSERT_EQ(exported.rc, 0);
    // rfind with a start of 0 can only match at the start, so this is a test that the output
    // begins with the header, a blank line and the first key.
    EXPECT_EQ(exported.out.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Pavrin]\n", 0), 0u)
        << exported.out;
    std::ofstream(File("out.reg"), std::ios::binary) << exported.out;
    // The whole tree is deleted so the import must rebuild it; list then exits 1 because the key
    // is gone.
    ASSERT_EQ(Run({"delete", "\\Software\\Pavrin"}).rc, 0);
    ASSERT_EQ(Run({"list", "\\Software\\Pavrin"}).rc, 1);
    ASSERT_EQ(Run({"import", File("out.reg")}).rc, 0);
    // A second export equal to the first shows that the keys, the values and their order came back
    // as they were.
    EXPECT_EQ(Run({"export", "\\Software\\Pavrin"}).out, exported.out);
}

// Text values that the quoted form cannot carry are written as regedit
// writes them, as UTF-16 bytes (hex(1): for REG_SZ, hex(2): for
// REG_EXPAND_SZ), and every value comes back byte for byte.
TEST_F(RegTool, AwkwardTextExportsInAFormThatImportsAsItWas)
{
    // Builds stored data from QString UTF-16 units; terminated adds two zero bytes, one zero unit.
    const auto utf16 = [](const QString& text, bool terminated = true) {
        QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        if (terminated) bytes.append(2, '\0');
        return bytes;
    };
    QString megabyte, megabyteLines;
    // megabyte is 1048576 characters cycling from a to z; megabyteLines puts a newline at every
    // 1000th position from 1000 on.
    for (int i = 0; i < (1 << 20); ++i) megabyte += QChar(u'a' + i % 26);
    megabyteLines = megabyte;
    for (qsizetype i = 1000; i < megabyteLines.size(); i += 1000) megabyteLines[i] = QChar(u'\n');
    const struct {
        const char* name;
        std::uint32_t type;
        QByteArray data;
        // quoted says whether the export must write the value as "text" or as hex(type): bytes.
        bool quoted;   // else hex(type):
    } cases[] = {
        {"Newline", REG_SZ, utf16("line 1\nline 2"), false},
        {"CarriageReturn", REG_SZ, utf16("a\rb"), false},
        {"LineEndAtTheEnd", REG_SZ, utf16("caption\r\n"), false},
        {"OtherControl", REG_SZ, utf16(QStringLiteral("a\x01" "b")), false},
        {"ExpandNewline", REG_EXPAND_SZ, utf16("%HOME%\n"), false},
        {"Expand", REG_EXPAND_SZ, utf16("%HOME%"), false},
        {"Quote", REG_SZ, utf16("say \"hi\""), true},
        {"Backslash", REG_SZ, utf16("C:\\logos\\"), true},
        {"Tab", REG_SZ, utf16("a\tb"), true},
        {"Empty", REG_SZ, utf16(""), true},
        {"Nul", REG_SZ, utf16(QString::fromUtf16(u"a\0b", 3)), false},
        {"NonBmp", REG_SZ, utf16(QString::fromUtf8("\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E")), true},
        {"LoneSurrogate", REG_SZ, utf16(QString(QChar(0xD800)) + "x"), false},
        {"Unterminated", REG_SZ, utf16("ab", false), false},
        {"OddLength", REG_SZ, QByteArray("a\0\0", 3), false},
        {"NoData", REG_SZ, QByteArray(), false},
        {"Megabyte", REG_SZ, utf16(megabyte), true},
        {"MegabyteOfLines", REG_SZ, utf16(megabyteLines), false},
    };
    const QString key = QStringLiteral("Software\\Pavrin\\Awkward");
    {
        RegistryStore store(QString::fromStdString(store_));
        auto id = store.CreateKey(key);
        ASSERT_TRUE(id);
        // Values are written straight through RegistryStore, so data the tool's set cannot make,
        // such as odd lengths or missing terminators, gets into the store.
        for (const auto& c : cases) ASSERT_TRUE(store.SetValue(*id, c.name, {c.type, c.data})) << c.name;
    }
    const Result exported = Run({"export", "\\" + key.toStdString()});
    ASSERT_EQ(exported.rc, 0) << exported.err;
    for (const auto& c : cases) {
        // Each value line is found by its newline, quoted name and equals sign; the check then
        // reads just enough bytes to compare the start of the form.
        const std::string start = "\n\"" + std::string(c.name) + "\"=";
        const auto at = exported.out.find(start);
        ASSERT_NE(at, std::string::npos) << c.name;
        // The hex form carries the type number, so REG_SZ and REG_EXPAND_SZ give different
        // prefixes.
        const std::string form = c.quoted ? "\"" : "hex(" + std::to_string(c.type) + "):";
        EXPECT_EQ(exported.out.substr(at + start.size(), form.size()), form) << c.name;
    }
    std::ofstream(File("awkward.reg"), std::ios::binary) << exported.out;
    ASSERT_EQ(Run({"delete", "\\" + key.toStdString()}).rc, 0);
    const Result imported = Run({"import", File("awkward.reg")});
    // Only the first 2000 characters of the error are shown, since the megabyte values can make it
    // very long.
    ASSERT_EQ(imported.rc, 0) << imported.err.substr(0, 2000);
    EXPECT_EQ(imported.err, "");
    // The store is reopened read-only for the byte-for-byte check of each value's type and data.
    RegistryStore store(QString::fromStdString(store_), RegistryStore::OpenMode::ReadOnly);
    auto id = store.FindKey(key);
    ASSERT_TRUE(id);
    for (const auto& c : cases) {
        const auto v = store.GetValue(*id, c.name);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->type, c.type) << c.name;
        EXPECT_TRUE(v->data == c.data) << c.name << ": " << v->data.size() << " bytes back of " << c.data.size();
    }
    // A second export equal to the first shows that the re-imported values give the same text.
    EXPECT_EQ(Run({"export", "\\" + key.toStdString()}).out, exported.out);
}

// A file name whose bytes are not UTF-8 cannot be kept as text: set refuses
// it, says why, and writes nothing.
TEST_F(RegTool, TextThatIsNotUtf8IsRefused)
{
    // Before is the only value; the later list shows that none of the refused sets wrote anything.
    ASSERT_EQ(Run({"set", kKey, "Before", "dword", "1"}).rc, 0);
    const struct {
        std::vector<std::string> args;
        const char* name;
    } cases[] = {
        {{"set", kKey, "FirstLogoFile", "sz", "/srv/logos/raw\xff\xfe/x.png"}, "FirstLogoFile"},
        {{"set", kKey, "Path", "expand_sz", "%HOME%/\xc3(/x"}, "Path"},
        {{"set", kKey, "N\xe9", "sz", "x"}, "N\xe9"},
        {{"set", kKey + "\\K\xe9", "V", "dword", "1"}, "V"},
    };
    for (const auto& c : cases) {
        // The trace names each case by its value name and its data.
        SCOPED_TRACE(c.args[2] + " " + c.args[4]);
        Result r = Run(c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.ErrLines(), 1) << r.err;
        EXPECT_NE(r.err.find("not UTF-8"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not written"), std::string::npos) << r.err;
    }
    // Not even the key K\xe9 appears: a refused set leaves the store as it was.
    EXPECT_EQ(Run({"list", kKey}).out, "\"Before\"=dword:00000001\n");

    // UTF-8 is kept byte for byte, a leading byte order mark too.
    const std::string text = "\xef\xbb\xbf/srv/logos/caf\xc3\xa9 \xf0\x9f\x98\x80/x.png";
    // The text begins with a UTF-8 byte order mark and has a 4-byte character; get must return
    // every byte.
    ASSERT_EQ(Run({"set", kKey, "FirstLogoFile", "sz", text}).rc, 0);
    EXPECT_EQ(Value(kKey, "FirstLogoFile"), text + "\n");
}

// A tree of 20,000 keys nested in one another (a 40 kB file to import)
// exports whole, each key once, in a time that follows the number of keys:
// a minute is generous (a walk from the root for each key took hours).
TEST_F(RegTool, ADeepTreeExportsEveryKeyInTimeThatFollowsTheirNumber)
{
    // The file names only the deepest key, so the import must create every key on the path to it.
    constexpr int kKeys = 20000;
    const std::string top = "HKEY_LOCAL_MACHINE\\Software\\Deep";
    std::string deepest = top;
    // Deep plus 19999 levels of k gives 20000 keys from Deep down.
    for (int i = 1; i < kKeys; ++i) deepest += "\\k";
    std::ofstream(File("deep.reg"), std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[" << deepest << "]\n\"V\"=dword:00000001\n";
    ASSERT_EQ(Run({"import", File("deep.reg")}).rc, 0);

    // The export goes through a pipe and is checked line by line as it comes.
    int out[2];
    // The child's standard output is this pipe, so the test reads the export while it is still
    // being written.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const auto t0 = std::chrono::steady_clock::now();
    const auto deadline = t0 + std::chrono::minutes(1);
    ChildProcess child(PAVRIN_BIN_DIR "/pavrin-reg", {"export", "\\Software\\Deep"},
                       ChildProcess::Options{env_, out[1], -1});
    ::close(out[1]);
    std::string expected = top, line, pending;
    int keys = 0, values = 0, wrong = 0;
    bool ended = false;
    char buffer[1 << 16];
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // A one-second poll lets the deadline be checked again while no output is coming.
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        // End of file or a read error ends the loop, and the timing check treats both as the end
        // of the export.
        if (n <= 0) {
            ended = true;
            break;
        }
        // pending keeps a line cut in two by a read, until the rest arrives.
        pending.append(buffer, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            line.assign(pending, start, end - start);
            if (!line.empty() && line[0] == '[') {
                // Each key line after the first must be one \k deeper than the one before it, so
                // keys out of order or repeated count as wrong.
                if (keys > 0) expected += "\\k";
                wrong += line != "[" + expected + "]";
                ++keys;
            } else if (line == "\"V\"=dword:00000001") {
                // The single value counts as right only if it comes after all 20000 key lines, so
                // under the deepest key.
                wrong += keys != kKeys;
                ++values;
            }
        }
        // Complete lines are dropped and any partial line is kept for the next read.
        pending.erase(0, start);
    }
    ::close(out[0]);
    // An export still running at the deadline fails here, and the message gives how many key lines
    // came before it.
    ASSERT_TRUE(ended) << "the export ran for more than a minute; " << keys << " keys written";
    EXPECT_EQ(child.Wait(10000), 0);
    EXPECT_EQ(keys, kKeys);
    EXPECT_EQ(values, 1);
    EXPECT_EQ(wrong, 0);
    // The elapsed time is printed for the record and is not checked beyond the one-minute limit.
    std::printf("%d nested keys exported in %.1f s\n", kKeys,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// The same depth is deleted whole by delete and by an import's [-key] line.
TEST_F(RegTool, ADeepTreeIsDeletedByEitherWay)
{
    constexpr int kKeys = 20000;
    std::string deepest = "HKEY_LOCAL_MACHINE\\Software\\Deep";
    for (int i = 1; i < kKeys; ++i) deepest += "\\k";
    std::ofstream(File("deep.reg"), std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[" << deepest << "]\n\"V\"=dword:00000001\n";
    std::ofstream(File("undeep.reg"), std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\Software\\Deep]\n";
    // Beside sits next to Deep and must survive each deletion.
    ASSERT_EQ(Run({"set", "\\Software\\Beside", "Keep", "dword", "1"}).rc, 0);
    // The loop runs twice, with delete and then with an import of a [-key] line, and builds the
    // deep tree again before each.
    for (const auto& remove : {std::vector<std::string>{"delete", "\\Software\\Deep"},
                               std::vector<std::string>{"import", File("undeep.reg")}}) {
        SCOPED_TRACE(remove[0]);
        ASSERT_EQ(Run({"import", File("deep.reg")}).rc, 0);
        // Deep has exactly one child, k.
        ASSERT_EQ(Run({"list", "\\Software\\Deep"}).out, "[k]\n");
        Result r = Run(remove);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Only Beside remains under Software after each removal.
        EXPECT_EQ(Run({"list", "\\Software"}).out, "[Beside]\n");
        EXPECT_EQ(Value("\\Software\\Beside", "Keep"), "1\n");
    }
}

// What delete does not find it names.
TEST_F(RegTool, DeleteSaysWhatIsNotThere)
{
    // Speed must survive each of the failed deletes.
    ASSERT_EQ(Run({"set", kKey, "Speed", "dword", "1"}).rc, 0);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"delete", "\\Software\\None"}, "no key \\Software\\None: nothing deleted"},
        {{"delete", "\\Software\\None", "Speed"}, "no key \\Software\\None: nothing deleted"},
        {{"delete", kKey, "Other"}, "no value Other under " + kKey + ": nothing deleted"},
        {{"delete", "\\"}, "the root key cannot be deleted: nothing deleted"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.rc, 1);
        // The whole of standard error must be one prefixed line, with nothing more.
        EXPECT_EQ(r.err, "pavrin-reg: " + c.says + "\n");
    }
    EXPECT_EQ(Value(kKey, "Speed"), "1\n");
}

TEST_F(RegTool, DamagedStoreIsOneLine)
{
    // MakeTornStore prepares the store file before the tool is run.
    MakeTornStore(QString::fromStdString(store_));
    // Reads and a write each exit 1 with a single line that mentions damage.
    for (const auto& args : {std::vector<std::string>{"get", "\\Software\\Pavrin", "V1"}, {"list"},
                             {"set", "\\Software\\Pavrin", "V1", "dword", "1"}}) {
        Result r = Run(args);
        EXPECT_EQ(r.rc, 1) << args[0];
        EXPECT_EQ(r.ErrLines(), 1) << r.err;
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    }
}

TEST(RegToolFolders, WalStoreInReadOnlyFolderIsReadAndSaysWhyNotWritten)
{
    // Root may write anywhere: an ordinary user must meet the read-only folder.
    std::optional<OtherUser> other;
    // Running as root with no second user skips the test; without root, other stays empty and the
    // tool runs as the current user.
    if (::geteuid() == 0 && !(other = OtherUser::Get())) GTEST_SKIP() << "root, and no second user to run as";
    const OtherUser* as = other ? &*other : nullptr;

    QTemporaryDir dir;
    const QString folder = dir.filePath("store");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QByteArray folderName = QFile::encodeName(folder);
    if (as) {
        // The temporary dir is opened to others so the second user can reach the store folder,
        // which it then owns.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chown(folderName.constData(), as->uid, as->gid), 0);
    }
    const std::string store = (folder + "/registry.db").toStdString();
    const std::vector<std::string> env{"PAVRIN_REGISTRY=" + store};
    ASSERT_EQ(RunTool({"set", kKey, "Speed", "dword", "26"}, env, as).rc, 0);
    const std::string bytes = Slurp(store);
    // The store was written by the second user when one is used; the next checks rest on byte 18
    // marking a WAL store and on there being no -shm file.
    ASSERT_GE(bytes.size(), 20u);
    ASSERT_EQ(bytes[18], 2) << "not a WAL store";
    ASSERT_FALSE(QFile::exists(folder + "/registry.db-shm"));

    // Mode 0500 leaves the owner read and search on the folder but no write, so no file can be
    // created in it.
    ASSERT_EQ(::chmod(folderName.constData(), 0500), 0);
    // Reading must still work, and without any message, while the folder cannot be written.
    Result get = RunTool({"get", "--value", kKey, "Speed"}, env, as);
    EXPECT_EQ(get.rc, 0) << get.err;
    EXPECT_EQ(get.out, "26\n");
    EXPECT_EQ(get.err, "");

    Result set = RunTool({"set", kKey, "Speed", "dword", "27"}, env, as);
    // A write must fail with exit 1 and name the folder and the system's reason, and must not call
    // the store damaged.
    EXPECT_EQ(set.rc, 1);
    EXPECT_NE(set.err.find("cannot be written: its folder " + folder.toStdString() + " cannot be written (Permission denied)"),
              std::string::npos)
        << set.err;
    EXPECT_EQ(set.err.find("damaged"), std::string::npos) << set.err;
    // The refused set left the stored value at 26.
    EXPECT_EQ(RunTool({"get", "--value", kKey, "Speed"}, env, as).out, "26\n");
    ::chmod(folderName.constData(), 0700);
}

}  // namespace
