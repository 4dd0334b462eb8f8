// The schemes of FILEPASS: a body made for a password opens with that password
// only; its cipher undoes what the writer's did; every body has its own salt;
// damaged and unknown bodies are refused with the catalogue's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/UXlsFilePass.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

TXlsEncryptionScheme Scheme(TXlsEncryptionKind Kind, uint32_t KeyBits = 128) {
  TXlsEncryptionScheme s;
  s.Kind = Kind;
  s.KeyBits = KeyBits;
  return s;
}

std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

struct TSchemeCase {
  const char* Name;
  TXlsEncryptionScheme Scheme;
  std::u16string Password;
};

const TSchemeCase SchemeCases[] = {
    {"xor", Scheme(TXlsEncryptionKind::Xor), u"abc"},
    {"xor, 15 characters and more", Scheme(TXlsEncryptionKind::Xor), u"a long password, truncated"},
    {"rc4", Scheme(TXlsEncryptionKind::Rc4), u"password"},
    {"rc4 cryptoapi", Scheme(TXlsEncryptionKind::Rc4CryptoApi), u"freedom"},
    {"rc4 cryptoapi 40-bit", Scheme(TXlsEncryptionKind::Rc4CryptoApi, 40), u"\u00e9t\u00e9 \u4e2d\u6587"},
    {"rc4 cryptoapi 56-bit", Scheme(TXlsEncryptionKind::Rc4CryptoApi, 56), u"x"},
};

TEST(FilePassTest, ABodyOpensWithItsPasswordOnlyAndItsCipherUndoesTheWriters) {
  for (const TSchemeCase& c : SchemeCases) {
    SCOPED_TRACE(c.Name);
    TBytes body;
    std::unique_ptr<TXlsCipher> writer = NewFilePass(c.Scheme, c.Password, body);
    ASSERT_TRUE(writer);
    TXlsEncryptionScheme read;
    std::unique_ptr<TXlsCipher> reader = OpenFilePass(body.data(), body.size(), c.Password, read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(read.Kind, c.Scheme.Kind);
    if (c.Scheme.Kind == TXlsEncryptionKind::Rc4CryptoApi) {
      EXPECT_EQ(read.KeyBits, c.Scheme.KeyBits);
      EXPECT_EQ(read.Provider, c.Scheme.Provider);
    }
    EXPECT_FALSE(OpenFilePass(body.data(), body.size(), u"!" + c.Password, read));
    EXPECT_FALSE(OpenFilePass(body.data(), body.size(), u"", read));

    // Bodies across block boundaries, written in one order of pieces and read in another.
    TBytes plain(5000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    TBytes data = plain;
    for (size_t at = 0; at < data.size(); at += 300)
      writer->Encrypt(data.data() + at, std::min<size_t>(300, data.size() - at), 100 + at, 300);
    EXPECT_NE(data, plain);
    for (size_t at = 0; at < data.size(); at += 300)
      reader->Decrypt(data.data() + at, std::min<size_t>(300, data.size() - at), 100 + at, 300);
    EXPECT_EQ(data, plain);
  }
}

TEST(FilePassTest, EveryRc4BodyHasItsOwnSalt) {
  for (TXlsEncryptionKind kind : {TXlsEncryptionKind::Rc4, TXlsEncryptionKind::Rc4CryptoApi}) {
    TBytes a, b;
    NewFilePass(Scheme(kind), u"same", a);
    NewFilePass(Scheme(kind), u"same", b);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
  }
}

TEST(FilePassTest, TheSizesTheFormatGives) {
  TBytes body;
  NewFilePass(Scheme(TXlsEncryptionKind::Xor), u"abc", body);
  EXPECT_EQ(body, (TBytes{0x00, 0x00, 0x4A, 0x51, 0x1A, 0xCC}));  // as Excel wrote it for "abc"
  NewFilePass(Scheme(TXlsEncryptionKind::Rc4), u"abc", body);
  EXPECT_EQ(body.size(), 54u);
  NewFilePass(Scheme(TXlsEncryptionKind::Rc4CryptoApi), u"abc", body);
  EXPECT_EQ(body.size(), 200u);  // with the enhanced provider's name, as Excel 2003 writes it
}

TEST(FilePassTest, DamagedAndUnknownBodiesAreRefused) {
  TBytes rc4;
  NewFilePass(Scheme(TXlsEncryptionKind::Rc4CryptoApi), u"abc", rc4);
  TBytes headerTooLong = rc4;
  headerTooLong[10] = 0xFF;
  TBytes otherAlgorithm = rc4;
  otherAlgorithm[14 + 8] = 0x10;  // AES
  const struct {
    const char* Name;
    TBytes Body;
    const char* Message;
  } cases[] = {
      {"empty", {}, "Error reading Excel records. File invalid"},
      {"short xor", {0, 0, 1, 2}, "Error reading Excel records. File invalid"},
      {"short rc4", TBytes(rc4.begin(), rc4.begin() + 30), "Error reading Excel records. File invalid"},
      {"unknown type", {2, 0, 1, 0, 1, 0}, "File is password protected"},
      {"unknown version", {1, 0, 9, 0, 2, 0}, "File is password protected"},
      {"header past the body", headerTooLong, "Error reading Excel records. File invalid"},
      {"not rc4", otherAlgorithm, "File is password protected"},
  };
  for (const auto& c : cases) {
    TXlsEncryptionScheme s;
    EXPECT_EQ(Fails([&] { OpenFilePass(c.Body.data(), c.Body.size(), u"abc", s); }), c.Message) << c.Name;
  }
}

}  // namespace
}  // namespace rowvault
