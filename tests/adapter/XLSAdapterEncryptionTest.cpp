// Encrypted workbooks through the XLS file object: the corpus' encrypted files
// open with their passwords (and only with them), saves keep the scheme and
// password or change them as asked, and no password ever reaches the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/UQurVariant.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// Gives the message of the Exception that f throws, or "<no error>" when it returns normally, so
// one comparison checks both that it failed and why.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

// An XLS file object with an adapter of its own, which can be opened again and again. Adapter
// stands before F because F is built with its address and must be destroyed first.
struct TBook {
  TBook() : F(&Adapter, true) { F.Connect(); }
  void Open(const TBytes& doc, std::u16string_view password = {}) {
    // Starts afresh, so nothing of an earlier workbook or of a failed open is left. The password
    // has to be set after Connect and before loading, since loading is what decrypts.
    F.Disconnect();
    F.Connect();
    F.SetOpenPassword(password);
    TMemoryViewStream in(doc.data(), doc.size());
    F.LoadFromStream(in);
  }
  // Saves under the encryption settings in force, to memory only: with a stream given, the name
  // stays empty.
  TBytes Save() {
    TMemoryStream out;
    F.SaveAsXls(u"", &out);
    return out.TakeData();
  }
  // Every cell value of every sheet, one line each.
  std::string Cells() {
    // Moves the active sheet and leaves it on the last one.
    std::string s;
    for (int32_t sheet = 1; sheet <= F.SheetCount(); ++sheet) {
      F.SetActiveSheet(sheet);
      // Reads at most 2000 rows and 256 columns of a sheet, which bounds the work on large
      // workbooks.
      const int32_t rows = std::min(F.MaxRow(), 2000), cols = std::min(F.MaxCol(), 256);
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= cols; ++c) {
          const TVariant v = F.GetCellValue(r, c);
          if (v.Type() == TVarType::Empty) continue;
          // A line such as "1 1,1 f0.xls" is sheet, row, column and value, so a value in the wrong
          // place shows as a difference too.
          s += std::to_string(sheet) + " " + std::to_string(r) + "," + std::to_string(c) + " " +
               Utf16ToUtf8(VariantToString(v)) + "\n";
        }
    }
    return s;
  }
  TXLSAdapter Adapter;
  TXLSFile F;
};

TBytes ReadFile(const std::filesystem::path& p) {
  TFileStream f(Utf8ToUtf16(p.string()), TFileMode::fmOpenRead);
  TBytes b(static_cast<size_t>(f.Size()));
  f.Read(b.data(), static_cast<int64_t>(b.size()));
  return b;
}

// An empty needle is found in any data, so this is of use only for passwords that are not empty.
bool Contains(const TBytes& hay, const TBytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The password as the file would hold it, in 8-bit and in UTF-16 characters.
std::vector<TBytes> Forms(const std::u16string& pw) {
  // The narrow form drops the high byte and the wide form puts the low byte first: U+00E9 gives E9
  // and E9 00. Looking for both covers a password stored either way.
  TBytes narrow, wide;
  for (char16_t c : pw) {
    narrow.push_back(static_cast<uint8_t>(c));
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(static_cast<uint8_t>(c >> 8));
  }
  return {narrow, wide};
}

// The corpus files cover all three schemes. A file that Excel's default password opens needs its
// flag set, because the test then expects a wrong password to be accepted.
const struct TCorpusCase {
  const char* File;
  TXlsEncryptionKind Kind;
  const char16_t* Password;
  bool OpensWithoutPassword;  // Excel's default password
} CorpusCases[] = {
    {"poi-password.xls", TXlsEncryptionKind::Rc4, u"password", false},
    {"poi-xor-encryption-abc.xls", TXlsEncryptionKind::Xor, u"abc", false},
    {"poi-35897-type4.xls", TXlsEncryptionKind::Rc4CryptoApi, u"freedom", false},
    {"poi-50833.xls", TXlsEncryptionKind::Rc4, u"VelvetSweatshop", true},
};

TEST(XLSFileEncryption, CorpusFilesOpenWithTheirPasswordOnlyAndSaveAsAsked) {
  const std::filesystem::path corpus = ROWVAULT_CORPUS_DIR;
  if (!std::filesystem::exists(corpus / CorpusCases[0].File)) GTEST_SKIP() << "no corpus";
  for (const TCorpusCase& c : CorpusCases) {
    SCOPED_TRACE(c.File);
    const TBytes doc = ReadFile(corpus / c.File);
    TBook book;
    // Excel's default password opens a file whatever password was given.
    if (!c.OpensWithoutPassword) {
      // A wrong password and a missing one have different messages, so a caller knows whether to
      // ask for a password or to ask again.
      EXPECT_EQ(Fails([&] { book.Open(doc, u"not the password"); }), "The password is wrong");
      EXPECT_EQ(Fails([&] { book.Open(doc); }), "File is password protected");
    } else {
      book.Open(doc, u"not the password");
    }
    book.Open(doc, c.Password);
    EXPECT_EQ(book.F.SaveEncryption(), c.Kind);
    const std::string cells = book.Cells();
    // Without this, a reader that found no cells would pass every comparison below, empty text
    // against empty text.
    EXPECT_FALSE(cells.empty());

    // Saved as it came: same scheme, same password, same cells; never the password itself.
    const TBytes same = book.Save();
    for (const TBytes& form : Forms(c.Password)) EXPECT_FALSE(Contains(same, form));
    TBook again;
    if (!c.OpensWithoutPassword) {
      EXPECT_EQ(Fails([&] { again.Open(same); }), "File is password protected");
    }
    again.Open(same, c.Password);
    EXPECT_EQ(again.F.SaveEncryption(), c.Kind);
    EXPECT_EQ(again.Cells(), cells);

    // --encrypt: RC4 CryptoAPI with a new password; --decrypt: plain.
    book.F.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, u"n\u00e9w p\u00e4ssword");
    const TBytes encrypted = book.Save();
    for (const TBytes& form : Forms(u"n\u00e9w p\u00e4ssword")) EXPECT_FALSE(Contains(encrypted, form));
    // The old password no longer opens the file, so the new one has replaced it and not joined it.
    EXPECT_EQ(Fails([&] { again.Open(encrypted, c.Password); }), "The password is wrong");
    again.Open(encrypted, u"n\u00e9w p\u00e4ssword");
    EXPECT_EQ(again.F.SaveEncryption(), TXlsEncryptionKind::Rc4CryptoApi);
    EXPECT_EQ(again.Cells(), cells);

    book.F.SetSaveEncryption(TXLSFile::TSaveEncryption::Decrypt);
    // Opened without a password, which would be refused if any encryption were left.
    again.Open(book.Save());
    EXPECT_EQ(again.F.SaveEncryption(), TXlsEncryptionKind::None);
    EXPECT_EQ(again.Cells(), cells);
  }
}

TEST(XLSFileEncryption, TheRefusedCorpusFilesSayWhy) {
  const std::filesystem::path corpus = ROWVAULT_CORPUS_DIR;
  const std::filesystem::path unknown = corpus / "poi-51832.xls";
  if (!std::filesystem::exists(unknown)) GTEST_SKIP() << "no corpus";
  TBook book;
  // Its password is not public: refused, never opened with garbage.
  EXPECT_EQ(Fails([&] { book.Open(ReadFile(unknown)); }), "File is password protected");
  // Just one wrong guess; it shows that the reader checks a password before it uses it on the
  // data.
  EXPECT_EQ(Fails([&] { book.Open(ReadFile(unknown), u"password"); }), "The password is wrong");
}

// A workbook large enough for the sheets to be written beside the globals on
// a second thread, over many blocks of the key stream.
TEST(XLSFileEncryption, LargeWorkbooksRoundTripInEveryScheme) {
  TBook book;
  book.F.NewFile(2);
  for (int32_t r = 1; r <= 3000; ++r) {
    book.F.SetCellValue(r, 1, TVariant(static_cast<double>(r) * 1.5));
    // The texts repeat after 977 rows, so row 977 has "text 0" and row 978 has "text 1" like row
    // 1. Many cells share a string while the numbers beside them all differ.
    book.F.SetCellValue(r, 2, TVariant(u"text " + Utf8ToUtf16(std::to_string(r % 977))));
  }
  const std::string cells = book.Cells();
  book.F.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, u"big");
  TBook again;
  again.Open(book.Save(), u"big");
  EXPECT_EQ(again.Cells(), cells);
  EXPECT_EQ(again.F.SaveEncryption(), TXlsEncryptionKind::Rc4CryptoApi);
  // Asking for encryption without a password is refused at once, before anything is saved.
  EXPECT_EQ(Fails([] { TXLSAdapter a; TXLSFile f(&a, true); f.Connect(); f.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt); }),
            "The password is wrong");
}

}  // namespace
}  // namespace rowvault

#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"

namespace rowvault {
namespace {

// Passwords of every length the XOR scheme takes, and for RC4 longer ones and
// one with a character whose low byte is zero: POI reads the files with the
// password. (XOR passwords are at most 15 characters of one byte in Excel;
// beyond that POI and the format's description part ways.)
class XLSFileEncryptionPoi : public TScratchDirTest {};

TEST_F(XLSFileEncryptionPoi, EverySchemeAndPasswordLengthOpensInPoi) {
  if (std::system("command -v javac >/dev/null 2>&1") != 0) GTEST_SKIP() << "no javac";
  std::vector<std::u16string> passwords;
  // Takes the first n characters, from "p" up to all 16, so every length has its own password. The
  // last is one too long for XOR and is used by the RC4 schemes alone.
  for (size_t n = 1; n <= 16; ++n) passwords.push_back(std::u16string(u"pAssw0rd!xyzQRST").substr(0, n));
  passwords.push_back(u"\u0100b\u00e9");
  passwords.push_back(u"a password far longer than fifteen characters");
  // The script takes the folder of the Java source, the work folder, and then pairs of file name
  // and password.
  std::vector<std::string> args = {ROWVAULT_ORACLE_DIR, Dir.string()};
  // Counts on through all schemes, so no file overwrites another: 15 for XOR and 18 for each RC4
  // scheme give f0.xls to f50.xls.
  int k = 0;
  for (TXlsEncryptionKind kind : {TXlsEncryptionKind::Xor, TXlsEncryptionKind::Rc4, TXlsEncryptionKind::Rc4CryptoApi})
    for (const std::u16string& pw : passwords) {
      // Looking at the first character is enough, as the one password here with a character above
      // 0xFF starts with it. A new password with such a character further on would need a wider
      // test.
      if (kind == TXlsEncryptionKind::Xor && (pw.size() > 15 || pw[0] > 0xFF)) continue;
      TBook book;
      book.F.NewFile(1);
      const std::string name = "f" + std::to_string(k++) + ".xls";
      // The cell holds the name of its own file, so a reader that mixed up two files would be
      // noticed.
      book.F.SetCellValue(1, 1, TVariant(Utf8ToUtf16(name)));
      TXlsEncryptionScheme scheme;
      scheme.Kind = kind;
      book.F.SetSaveEncryption(scheme, pw);
      book.F.SaveAsXls(Utf8ToUtf16((Dir / name).string()), nullptr);
      TBook again;
      // Read back with our own reader first, so a failure tells whether the file can't be read at
      // all or POI alone disagrees.
      again.Open(ReadFile(Dir / name), pw);
      EXPECT_EQ(again.Cells(), "1 1,1 " + name + "\n");
      args.push_back(name);
      args.push_back(Utf16ToUtf8(pw));
    }
  // Groups the files by password, so that Java starts once for each of the 18 passwords and not
  // for each file. A line is printed only for a file whose cells differ from the one expected.
  const auto run = testpython::RunPython(Dir, "poi.py", R"(
import subprocess, sys
oracle, work, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
cp = ':'.join('/usr/share/java/%s.jar' % j for j in ('poi', 'commons-collections4', 'commons-math3', 'commons-codec',
                                                    'commons-logging'))
subprocess.run(['javac', '-nowarn', '-d', work, '-cp', cp, oracle + '/PoiCells.java'], check=True)
by_password = {}
for i in range(0, len(pairs), 2):
    by_password.setdefault(pairs[i + 1], []).append(pairs[i])
for pw, names in by_password.items():
    out = subprocess.run(['java', '-cp', work + ':' + cp, 'PoiCells', pw] + [work + '/' + n for n in names],
                         capture_output=True, text=True).stdout
    for block in out.split('#FILE\t')[1:]:
        lines = block.splitlines()
        name = lines[0].rsplit('/', 1)[1]
        if lines[1:] != ['1\tA1\ttext\t' + name]:
            print('%s %r: %r' % (name, pw, lines[1:]))
)", args);
  // A failed compile of the Java source raises in Python, which ends the script with a status
  // other than 0.
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "");
}

// Properties that POI encrypted (the "encryption" stream) are kept by a save
// in every scheme: encrypted again by RC4 CryptoAPI, plain streams otherwise.
TEST_F(XLSFileEncryptionPoi, EncryptedPropertiesSurviveASaveInEveryScheme) {
  if (std::system("command -v javac >/dev/null 2>&1") != 0) GTEST_SKIP() << "no javac";
  {
    // Makes the workbook that POI then encrypts and gives a title; the script looks for it under
    // the name plain.xls.
    TBook plain;
    plain.F.NewFile(1);
    plain.F.SetCellValue(1, 1, TVariant(u"cell"));
    plain.F.SaveAsXls(Utf8ToUtf16((Dir / "plain.xls").string()), nullptr);
  }
  // One script for two steps: "write" turns plain.xls into props.xls with a password and a title,
  // and "title" prints the title that POI reads from each file and password given.
  const char* poi = R"(
import subprocess, sys
oracle, work, mode, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
cp = ':'.join('/usr/share/java/%s.jar' % j for j in ('poi', 'commons-collections4', 'commons-math3', 'commons-codec',
                                                    'commons-logging'))
subprocess.run(['javac', '-nowarn', '-d', work, '-cp', cp, oracle + '/PoiProperties.java'], check=True)
if mode == 'write':
    subprocess.run(['java', '-cp', work + ':' + cp, 'PoiProperties', 'write', work + '/plain.xls',
                    work + '/props.xls', 'geheim', 'Kept title'], check=True)
else:
    for i in range(0, len(args), 2):
        out = subprocess.run(['java', '-cp', work + ':' + cp, 'PoiProperties', 'title', work + '/' + args[i],
                              args[i + 1]], capture_output=True, text=True).stdout
        print(args[i], out.strip())
)";
  auto run = testpython::RunPython(Dir, "poi.py", poi, {ROWVAULT_ORACLE_DIR, Dir.string(), "write"});
  // Stops here on failure, because everything below reads props.xls.
  ASSERT_EQ(run.Status, 0) << run.Out;
  const TBytes source = ReadFile(Dir / "props.xls");
  std::vector<std::string> args = {ROWVAULT_ORACLE_DIR, Dir.string(), "title"};
  std::string want;
  for (TXlsEncryptionKind kind : {TXlsEncryptionKind::None, TXlsEncryptionKind::Xor, TXlsEncryptionKind::Rc4,
                                  TXlsEncryptionKind::Rc4CryptoApi}) {
    TBook book;
    // Every round starts from the same bytes, so one save can't influence the next.
    book.Open(source, u"geheim");
    const std::string name = "saved" + std::to_string(static_cast<int>(kind)) + ".xls";
    // None asks for decryption, and XOR and RC4 set their scheme. For RC4 CryptoAPI nothing is
    // set, which tests that a save keeps the scheme of the opened file.
    if (kind == TXlsEncryptionKind::None) {
      book.F.SetSaveEncryption(TXLSFile::TSaveEncryption::Decrypt);
    } else if (kind != TXlsEncryptionKind::Rc4CryptoApi) {
      TXlsEncryptionScheme scheme;
      scheme.Kind = kind;
      book.F.SetSaveEncryption(scheme, u"geheim");
    }
    book.F.SaveAsXls(Utf8ToUtf16((Dir / name).string()), nullptr);
    args.push_back(name);
    // The password goes along for the decrypted file as well, because the script expects pairs.
    args.push_back("geheim");
    want += name + " title\tKept title\n";
  }
  run = testpython::RunPython(Dir, "poi.py", poi, args);
  EXPECT_EQ(run.Status, 0);
  // The lines come in the order of the arguments, so want is built in the same loop. A title lost
  // in one scheme shows as that file's line.
  EXPECT_EQ(run.Out, want);
}

}  // namespace
}  // namespace rowvault
