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

// Only Exception is caught; another type would escape and fail the test by itself. The text for a
// normal return differs from each expected message, so a body accepted by mistake shows as a
// mismatch.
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
    // NewFilePass fills body besides returning the cipher. The reader gets only those bytes and
    // the password.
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
    // A wrong password gives a null cipher, not an exception. The extra character goes in front
    // because one added to the end of the 26-character case could be lost where a scheme drops the
    // tail.
    EXPECT_FALSE(OpenFilePass(body.data(), body.size(), u"!" + c.Password, read));
    EXPECT_FALSE(OpenFilePass(body.data(), body.size(), u"", read));

    // Bodies across block boundaries, written in one order of pieces and read in another.
    TBytes plain(5000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    TBytes data = plain;
    // Sixteen pieces of 300 bytes and a last one of 200 take positions 100 to 5099. Both loops
    // pass the same position and the same 300 for a piece, even for the short last one.
    for (size_t at = 0; at < data.size(); at += 300)
      writer->Encrypt(data.data() + at, std::min<size_t>(300, data.size() - at), 100 + at, 300);
    // Two ciphers that did nothing would pass the round trip, so the change itself is checked.
    EXPECT_NE(data, plain);
    for (size_t at = 0; at < data.size(); at += 300)
      reader->Decrypt(data.data() + at, std::min<size_t>(300, data.size() - at), 100 + at, 300);
    EXPECT_EQ(data, plain);
  }
}

TEST(FilePassTest, TheExcel95FormHoldsOnlyKeyAndVerifier) {
  const TBytes body = {0x4A, 0x51, 0x1A, 0xCC};  // "abc", as in the Excel 97 form minus its scheme word
  TXlsEncryptionScheme s;
  // These four bytes carry no scheme word, yet the caller must still learn the kind through s.
  EXPECT_TRUE(OpenFilePass(body.data(), body.size(), u"abc", s));
  EXPECT_EQ(s.Kind, TXlsEncryptionKind::Xor);
  EXPECT_FALSE(OpenFilePass(body.data(), body.size(), u"abd", s));
}

TEST(FilePassTest, EveryRc4BodyHasItsOwnSalt) {
  // Xor is left out because the password alone fixes its body, as the exact bytes in the next test
  // show. Equal sizes prove that the two bodies differ in content, not in length.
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
  // A type word, two version words, then salt, verifier and verifier hash of 16 bytes each: 2 + 4
  // + 48 = 54.
  EXPECT_EQ(body.size(), 54u);
  NewFilePass(Scheme(TXlsEncryptionKind::Rc4CryptoApi), u"abc", body);
  // 14 bytes precede the header, which has 32 fixed bytes and a 46-character name with its closing
  // zero; the verifier part takes 60: 14 + 32 + 94 + 60 = 200.
  EXPECT_EQ(body.size(), 200u);  // with the enhanced provider's name, as Excel 2003 writes it
}

TEST(FilePassTest, DamagedAndUnknownBodiesAreRefused) {
  TBytes rc4;
  NewFilePass(Scheme(TXlsEncryptionKind::Rc4CryptoApi), u"abc", rc4);
  TBytes headerTooLong = rc4;
  // Byte 10 is the low byte of the header size: 126 becomes 255, and 14 + 255 runs past the 200
  // bytes of the body.
  headerTooLong[10] = 0xFF;
  TBytes otherAlgorithm = rc4;
  // The header starts at byte 14 with its algorithm id 8 bytes in; the lengths all stay right.
  otherAlgorithm[14 + 8] = 0x10;  // AES
  const struct {
    const char* Name;
    TBytes Body;
    const char* Message;
  } cases[] = {
      {"empty", {}, "Error reading Excel records. File invalid"},
      {"short xor", {0, 0, 1, 2, 3}, "Error reading Excel records. File invalid"},
      {"short rc4", TBytes(rc4.begin(), rc4.begin() + 30), "Error reading Excel records. File invalid"},
      {"unknown type", {2, 0, 1, 0, 1, 0}, "File is password protected"},
      {"unknown version", {1, 0, 9, 0, 2, 0}, "File is password protected"},
      {"header past the body", headerTooLong, "Error reading Excel records. File invalid"},
      {"not rc4", otherAlgorithm, "File is password protected"},
  };
  for (const auto& c : cases) {
    TXlsEncryptionScheme s;
    // A refusal has to be an exception: a null cipher would mean a wrong password and come back
    // here as "<no error>".
    EXPECT_EQ(Fails([&] { OpenFilePass(c.Body.data(), c.Body.size(), u"abc", s); }), c.Message) << c.Name;
  }
}

}  // namespace
}  // namespace rowvault

namespace rowvault {
namespace {

// An "encryption" stream: header, two property streams, the list of them.
TBytes PropertyStream() {
  // The first 8 bytes hold the list's offset and size, known only at the end and filled in there:
  // 1508 and 4 + 56 + 72 = 132.
  TBytes s(8);
  auto put32 = [](TBytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (int i = 0; i < 1500; ++i) s.push_back(static_cast<uint8_t>(0xFE ^ i));
  const size_t listAt = s.size();
  TBytes list(4);
  put32(list, 0, 2);
  const std::u16string names[2] = {u"\u0005SummaryInformation", u"\u0005DocumentSummaryInformation"};
  const uint32_t ofs[2] = {8, 1008}, size[2] = {1000, 500};
  for (int k = 0; k < 2; ++k) {
    TBytes e(16);
    put32(e, 0, ofs[k]);
    put32(e, 4, size[k]);
    e[8] = static_cast<uint8_t>(k);
    // The length counts characters without the closing zero that is appended after the name.
    e[10] = static_cast<uint8_t>(names[k].size());
    e[11] = 1;
    for (char16_t c : names[k]) {
      e.push_back(static_cast<uint8_t>(c));
      e.push_back(0);
    }
    e.push_back(0);
    e.push_back(0);
    list.insert(list.end(), e.begin(), e.end());
  }
  s.insert(s.end(), list.begin(), list.end());
  put32(s, 0, static_cast<uint32_t>(listAt));
  put32(s, 4, static_cast<uint32_t>(list.size()));
  return s;
}

TEST(FilePassTest, PropertyStreamsGoFromOneKeyToAnotherAndDamagedOnesStayAsTheyAre) {
  const TBytes plain = PropertyStream();
  TBytes body;
  std::unique_ptr<TXlsCipher> a = NewFilePass(Scheme(TXlsEncryptionKind::Rc4CryptoApi, 40), u"one", body);
  std::unique_ptr<TXlsCipher> b = NewFilePass(Scheme(TXlsEncryptionKind::Rc4CryptoApi), u"two", body);
  TBytes s = plain;
  ASSERT_TRUE(RecryptPropertyStream(s, nullptr, a.get()));
  EXPECT_NE(s, plain);
  ASSERT_TRUE(RecryptPropertyStream(s, a.get(), b.get()));
  // The round trip works on a copy because s, still under the key of b, is needed for the
  // wrong-key check.
  TBytes back = s;
  ASSERT_TRUE(RecryptPropertyStream(back, b.get(), nullptr));
  EXPECT_EQ(back, plain);
  // Read with the wrong key, the list points nowhere.
  TBytes wrong = s;
  EXPECT_FALSE(RecryptPropertyStream(wrong, a.get(), nullptr));
  EXPECT_EQ(wrong, s);
  // The list now ends at byte 1620 while the header still promises 1640. A refused stream must
  // come back unchanged, not half converted.
  TBytes cut(plain.begin(), plain.end() - 20);
  EXPECT_FALSE(RecryptPropertyStream(cut, nullptr, a.get()));
  EXPECT_EQ(cut, TBytes(plain.begin(), plain.end() - 20));
  std::unique_ptr<TXlsCipher> rc4 = NewFilePass(Scheme(TXlsEncryptionKind::Rc4), u"x", body);
  EXPECT_FALSE(RecryptPropertyStream(s, rc4.get(), nullptr));
}

TEST(FilePassTest, PropertyStreamPartsByNameAndNoneWhenDamaged) {
  const TBytes plain = PropertyStream();
  const std::vector<TPropertyPart> parts = PropertyStreamParts(plain);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Name, SummaryStreamName);
  EXPECT_EQ(parts[0].Data, TBytes(plain.begin() + 8, plain.begin() + 1008));
  EXPECT_EQ(parts[1].Name, DocSummaryStreamName);
  EXPECT_EQ(parts[1].Data, TBytes(plain.begin() + 1008, plain.begin() + 1508));
  // A list cut short, a stream smaller than its 8-byte header, and an offset and size of
  // 0xFFFFFFFF, whose sum would wrap in 32 bits. Damage gives an empty result, not an exception.
  const std::vector<TBytes> damaged = {TBytes(plain.begin(), plain.end() - 20), TBytes(plain.begin(), plain.begin() + 7),
                                       TBytes(8, 0xFF)};
  for (const TBytes& d : damaged) EXPECT_TRUE(PropertyStreamParts(d).empty());
}

}  // namespace
}  // namespace rowvault
