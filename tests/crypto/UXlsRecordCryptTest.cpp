// The layer over a record stream: headers and the never-encrypted bodies stay
// plain, everything else changes, and decrypting in any pieces gives back the
// stream, for every scheme.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/UXlsFilePass.h"
#include "crypto/UXlsRecordCrypt.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

void Rec(TBytes& s, uint16_t id, size_t size) {
  s.push_back(static_cast<uint8_t>(id));
  s.push_back(static_cast<uint8_t>(id >> 8));
  s.push_back(static_cast<uint8_t>(size));
  s.push_back(static_cast<uint8_t>(size >> 8));
  for (size_t i = 0; i < size; ++i) s.push_back(static_cast<uint8_t>(0x41 + i % 23));
}

TEST(RecordCryptTest, HeadersAndPlainRecordsStayOthersChangeAndComeBackInAnyPieces) {
  TBytes stream;
  Rec(stream, 0x0809, 16);  // BOF
  Rec(stream, 0x002F, 54);  // FILEPASS (its body is not looked at here)
  const size_t start = stream.size();
  Rec(stream, 0x00E1, 2);     // INTERFACEHDR
  Rec(stream, 0x0085, 14);    // BOUNDSHEET
  Rec(stream, 0x00FC, 3000);  // across blocks
  Rec(stream, 0x0809, 16);    // a sheet's BOF
  Rec(stream, 0x0203, 14);
  Rec(stream, 0x0000, 0);
  const struct {
    size_t At;
    size_t Size;
    bool Plain;
  } spans[] = {{start + 4, 2, true},   {start + 10, 4, true},     {start + 14, 10, false},
               {start + 28, 3000, false}, {start + 3032, 16, true}, {start + 3052, 14, false}};

  for (TXlsEncryptionKind kind : {TXlsEncryptionKind::Xor, TXlsEncryptionKind::Rc4, TXlsEncryptionKind::Rc4CryptoApi}) {
    TXlsEncryptionScheme scheme;
    scheme.Kind = kind;
    TBytes body;
    TXlsRecordCrypt enc(NewFilePass(scheme, u"pw", body), true);
    TXlsEncryptionScheme read;
    TXlsRecordCrypt dec(OpenFilePass(body.data(), body.size(), u"pw", read), false);
    TBytes data = stream;
    enc.Start(static_cast<int64_t>(start));
    enc.Process(data.data() + start, static_cast<int64_t>(start), data.size() - start);
    for (size_t at = start; at < data.size();) {  // every header is plain
      EXPECT_EQ(data[at], stream[at]);
      EXPECT_EQ(data[at + 2], stream[at + 2]);
      at += 4 + (stream[at + 2] | (stream[at + 3] << 8));
    }
    for (const auto& s : spans) {
      const bool same = std::equal(data.begin() + s.At, data.begin() + s.At + s.Size, stream.begin() + s.At);
      EXPECT_EQ(same, s.Plain) << static_cast<int>(kind) << " at " << s.At;
    }
    // Pieces of 1 to 29 bytes, splitting headers too.
    dec.Start(static_cast<int64_t>(start));
    for (size_t at = start, step = 1; at < data.size(); at += step, step = step % 29 + 1)
      dec.Process(data.data() + at, static_cast<int64_t>(at), std::min(step, data.size() - at));
    EXPECT_EQ(data, stream) << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace rowvault
