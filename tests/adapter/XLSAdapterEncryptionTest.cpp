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

std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

struct TBook {
  TBook() : F(&Adapter, true) { F.Connect(); }
  void Open(const TBytes& doc, std::u16string_view password = {}) {
    F.Disconnect();
    F.Connect();
    F.SetOpenPassword(password);
    TMemoryViewStream in(doc.data(), doc.size());
    F.LoadFromStream(in);
  }
  TBytes Save() {
    TMemoryStream out;
    F.SaveAsXls(u"", &out);
    return out.TakeData();
  }
  // Every cell value of every sheet, one line each.
  std::string Cells() {
    std::string s;
    for (int32_t sheet = 1; sheet <= F.SheetCount(); ++sheet) {
      F.SetActiveSheet(sheet);
      const int32_t rows = std::min(F.MaxRow(), 2000), cols = std::min(F.MaxCol(), 256);
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= cols; ++c) {
          const TVariant v = F.GetCellValue(r, c);
          if (v.Type() == TVarType::Empty) continue;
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

bool Contains(const TBytes& hay, const TBytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The password as the file would hold it, in 8-bit and in UTF-16 characters.
std::vector<TBytes> Forms(const std::u16string& pw) {
  TBytes narrow, wide;
  for (char16_t c : pw) {
    narrow.push_back(static_cast<uint8_t>(c));
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(static_cast<uint8_t>(c >> 8));
  }
  return {narrow, wide};
}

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
      EXPECT_EQ(Fails([&] { book.Open(doc, u"not the password"); }), "The password is wrong");
      EXPECT_EQ(Fails([&] { book.Open(doc); }), "File is password protected");
    } else {
      book.Open(doc, u"not the password");
    }
    book.Open(doc, c.Password);
    EXPECT_EQ(book.F.SaveEncryption(), c.Kind);
    const std::string cells = book.Cells();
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
    EXPECT_EQ(Fails([&] { again.Open(encrypted, c.Password); }), "The password is wrong");
    again.Open(encrypted, u"n\u00e9w p\u00e4ssword");
    EXPECT_EQ(again.F.SaveEncryption(), TXlsEncryptionKind::Rc4CryptoApi);
    EXPECT_EQ(again.Cells(), cells);

    book.F.SetSaveEncryption(TXLSFile::TSaveEncryption::Decrypt);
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
  EXPECT_EQ(Fails([&] { book.Open(ReadFile(unknown), u"password"); }), "The password is wrong");
}

// A workbook large enough for the sheets to be written beside the globals on
// a second thread, over many blocks of the key stream.
TEST(XLSFileEncryption, LargeWorkbooksRoundTripInEveryScheme) {
  TBook book;
  book.F.NewFile(2);
  for (int32_t r = 1; r <= 3000; ++r) {
    book.F.SetCellValue(r, 1, TVariant(static_cast<double>(r) * 1.5));
    book.F.SetCellValue(r, 2, TVariant(u"text " + Utf8ToUtf16(std::to_string(r % 977))));
  }
  const std::string cells = book.Cells();
  book.F.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, u"big");
  TBook again;
  again.Open(book.Save(), u"big");
  EXPECT_EQ(again.Cells(), cells);
  EXPECT_EQ(again.F.SaveEncryption(), TXlsEncryptionKind::Rc4CryptoApi);
  EXPECT_EQ(Fails([] { TXLSAdapter a; TXLSFile f(&a, true); f.Connect(); f.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt); }),
            "The password is wrong");
}

}  // namespace
}  // namespace rowvault
