/*
 * Turns the encryption header of a workbook and a password into a cipher for its bytes, and makes
 * a new header and cipher for saving. OpenFilePass recognises the scheme, derives the key and
 * checks the stored verifier; NewFilePass writes the same layouts in the other direction. Callers
 * see just the TXlsCipher interface: the XOR cipher indexes a 16-byte array, while the two RC4
 * ciphers share a base that changes keys along the stream and asks the subclass for each block's
 * key. The property stream functions walk a separate layout, whose encryption only the CryptoAPI
 * cipher handles.
 */
#include "crypto/UXlsFilePass.h"

#include <algorithm>
#include <cstring>

#include "crypto/UXlsRc4.h"
#include "crypto/UXlsSecret.h"
#include "crypto/UXlsSha1.h"
#include "drawing/UXlsMD5.h"
#include "util/UQurMessages.h"
#include "util/UQurRandom.h"

namespace rowvault {

namespace {

constexpr int64_t BlockSize = 1024;  // the RC4 schemes take a new key every 1,024 stream bytes
// OpenFilePass accepts these two numbers or 0 in their place; NewFilePass writes the numbers
// themselves.
constexpr uint32_t AlgRc4 = 0x6801;
constexpr uint32_t AlgSha1 = 0x8004;

// Built from single bytes, so the address need not be aligned and the host's byte order does not
// matter: 34 12 gives 0x1234. The caller has to check that the bytes are there.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Raised where lengths do not fit together; RaiseUnknownScheme is for a body that names a scheme
// or parameters not handled here.
[[noreturn]] void RaiseDamaged() { RaiseMsg(msg::ErrExcelInvalid); }
[[noreturn]] void RaiseUnknownScheme() { RaiseMsg(msg::ErrFileIsPasswordProtected); }

// A buffer of key material, wiped when it goes.
template <size_t N> struct TKeyBytes {
  // Starts as zeros, and the destructor also runs when an exception unwinds, so no exit path needs
  // a wipe of its own.
  uint8_t B[N] = {};
  ~TKeyBytes() { SecureWipe(B, N); }
};

struct TWipedBytes {
  std::vector<uint8_t> B;
  // Wipes just the buffer held at the end. One given up earlier when the vector grew is not
  // covered, so a vector must not grow once it holds secrets.
  ~TWipedBytes() { SecureWipe(B.data(), B.size()); }
};

// The password as UTF-16LE bytes, as the RC4 schemes hash it.
void PasswordBytes(std::u16string_view aPassword, TWipedBytes& aOut) {
  // Reserved at full size so that the pushes below do not move the password and leave a copy in
  // freed memory.
  aOut.B.reserve(aPassword.size() * 2);
  for (char16_t c : aPassword) {
    // Low byte first and no terminator: "A" becomes 41 00.
    aOut.B.push_back(static_cast<uint8_t>(c));
    aOut.B.push_back(static_cast<uint8_t>(c >> 8));
  }
}

// --- XOR obfuscation ---------------------------------------------------------------

constexpr uint16_t XorInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                          0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
// Seven entries for each of 15 characters, one per bit; XorKey walks them from the end.
constexpr uint16_t XorMatrix[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
// Fills the places of the 16-byte array that a password of at most 15 characters leaves free.
constexpr uint8_t XorPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// The password as the XOR scheme sees it: one byte a character (the low byte,
// or the high one when the low is zero), at most 15.
void XorPasswordBytes(std::u16string_view aPassword, TKeyBytes<15>& aOut, size_t& aLen) {
  // Characters after the fifteenth are ignored. An empty password gives length 0, which callers
  // must catch before XorKey.
  aLen = std::min<size_t>(aPassword.size(), 15);
  for (size_t i = 0; i < aLen; ++i) {
    const uint8_t lo = static_cast<uint8_t>(aPassword[i]);
    aOut.B[i] = lo != 0 ? lo : static_cast<uint8_t>(aPassword[i] >> 8);
  }
}

// Needs n from 1 to 15, as n - 1 indexes the start values. The last character uses the last seven
// matrix entries, the one before it the seven below. Bits are tested from 0x40 down, so the top
// bit of a byte has no effect. For "a" (0x61) entries 104, 103 and 98 apply: 0xE1F0 ^ 0x48C4 ^
// 0x2462 ^ 0x1021 = 0x9D77.
uint16_t XorKey(const uint8_t* p, size_t n) {
  uint16_t key = XorInitialCode[n - 1];
  int element = 0x68;
  for (size_t i = n; i-- > 0;) {
    uint8_t c = p[i];
    for (int bit = 0; bit < 7; ++bit, --element) {
      if (c & 0x40) key ^= XorMatrix[element];
      c = static_cast<uint8_t>(c << 1);
    }
  }
  return key;
}

uint16_t XorVerifier(const uint8_t* p, size_t n) {
  uint16_t v = 0;
  auto step = [&v](uint8_t b) {
    // Rotates the value left within 15 bits, bit 14 coming back as bit 0, and mixes in the byte.
    // For "a" the steps give 0x61, then 0xC2 ^ 1 = 0xC3, and the final constant makes 0xCE88.
    v = static_cast<uint16_t>((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ b);
  };
  for (size_t i = n; i-- > 0;) step(p[i]);
  step(static_cast<uint8_t>(n));  // the length comes first, so it is taken last
  return static_cast<uint16_t>(v ^ 0xCE4B);
}

inline uint8_t Ror(uint8_t b, int n) { return static_cast<uint8_t>((b >> n) | (b << (8 - n))); }
inline uint8_t Rol(uint8_t b, int n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }

class TXorCipher final : public TXlsCipher {
public:
  // Lays out the password followed by the pad from its start, mixing the key's low byte into even
  // places and its high byte into odd ones. Needs n from 1 to 15.
  TXorCipher(const uint8_t* p, size_t n, uint16_t aKey) {
    const uint8_t hi = static_cast<uint8_t>(aKey >> 8), lo = static_cast<uint8_t>(aKey);
    auto put = [](uint8_t b, uint8_t k) { return Ror(static_cast<uint8_t>(b ^ k), 1); };
    size_t i = n;
    // An odd length would break the pairs taken by the loop below, so the last character and the
    // first pad byte are placed here as one pair.
    if (i % 2 == 1) {
      FArray[i] = put(XorPad[0], hi);
      --i;
      FArray[i] = put(p[n - 1], lo);
    }
    while (i > 0) {
      --i;
      FArray[i] = put(p[i], hi);
      --i;
      FArray[i] = put(p[i], lo);
    }
    // Fills from the end down to the place after the password. With n = 3, places 15 to 4 take pad
    // bytes 12 to 1, and byte 0 was placed above; with n = 4 they take bytes 11 to 0.
    int at = 15, pad = 15 - static_cast<int>(n);  // an even length ends the pad at -1
    while (pad > 0) {
      FArray[at--] = put(XorPad[pad--], hi);
      FArray[at--] = put(XorPad[pad--], lo);
    }
  }
  ~TXorCipher() override { SecureWipe(FArray, sizeof FArray); }

  // The array is not aligned with the stream but with the end of each record.
  void Decrypt(uint8_t* aData, size_t aCount, int64_t aPos, uint16_t aRecordSize) override {
    // The record size is part of the index, so the same position in a record of another length
    // starts elsewhere. Position 20 in a record of 10 bytes starts at place 14 and wraps to 0
    // after two bytes.
    size_t k = static_cast<size_t>(aPos + aRecordSize);
    for (size_t i = 0; i < aCount; ++i, ++k) aData[i] = Rol(static_cast<uint8_t>(aData[i] ^ FArray[k & 15]), 3);
  }
  void Encrypt(uint8_t* aData, size_t aCount, int64_t aPos, uint16_t aRecordSize) override {
    size_t k = static_cast<size_t>(aPos + aRecordSize);
    // Undoes Decrypt in reverse order: the rotation first, the XOR second. Swapping the two would
    // give bytes that Decrypt cannot restore.
    for (size_t i = 0; i < aCount; ++i, ++k) aData[i] = static_cast<uint8_t>(Ror(aData[i], 3) ^ FArray[k & 15]);
  }

private:
  uint8_t FArray[16] = {};
};

// --- RC4 -----------------------------------------------------------------------------

// Both RC4 schemes: the key stream runs along the stream positions, a fresh
// key for every block of 1,024 bytes.
class TRc4Cipher : public TXlsCipher {
public:
  // RC4 XORs data with its key stream, so both directions are the same operation. The record size
  // plays no part.
  void Decrypt(uint8_t* aData, size_t aCount, int64_t aPos, uint16_t) override { Crypt(aData, aCount, aPos); }
  void Encrypt(uint8_t* aData, size_t aCount, int64_t aPos, uint16_t) override { Crypt(aData, aCount, aPos); }

  // Positions the key stream at block aBlock's start.
  void Rekey(uint32_t aBlock) {
    TKeyBytes<16> key;
    const size_t n = BlockKey(aBlock, key.B);
    FRc4.Init(key.B, n);
    FBlock = aBlock;
    // Keeps the position in step with the fresh key stream, so that Crypt can work out how far to
    // skip from the start of the block.
    FPos = int64_t{aBlock} * BlockSize;
  }
  TRc4& Rc4() { return FRc4; }

protected:
  // The key of a block; returns its length.
  virtual size_t BlockKey(uint32_t aBlock, uint8_t* aKey) = 0;

private:
  // Serves requests at any position and splits them at block ends. With FPos at 1500, a request
  // for 100 bytes at 2000 skips 500 key stream bytes, takes 48 bytes to the end of block 1, then
  // changes the key and takes 52 from block 2.
  void Crypt(uint8_t* aData, size_t aCount, int64_t aPos) {
    while (aCount > 0) {
      const int64_t block = aPos / BlockSize;
      // A key stream cannot run backwards, so an earlier position in the same block also means
      // starting the block again.
      if (block != FBlock || aPos < FPos) Rekey(static_cast<uint32_t>(block));
      if (aPos > FPos) FRc4.Skip(static_cast<size_t>(aPos - FPos));
      const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(aCount), (block + 1) * BlockSize - aPos));
      FRc4.Crypt(aData, n);
      aData += n;
      aCount -= n;
      aPos += n;
      FPos = aPos;
    }
  }

  TRc4 FRc4;
  // No block has this number, so the first call to Crypt sets a key.
  int64_t FBlock = -1;
  int64_t FPos = 0;  // stream position of the next key stream byte
};

class TRc4StandardCipher final : public TRc4Cipher {
public:
  // Derives the 5 secret bytes all block keys come from: the first 5 bytes of the password's MD5
  // and the 16-byte salt are repeated 16 times, and the MD5 of these 336 bytes is cut to 5.
  TRc4StandardCipher(std::u16string_view aPassword, const uint8_t* aSalt) {
    TWipedBytes pw;
    PasswordBytes(aPassword, pw);
    TKeyBytes<16> h0;
    {
      const TMd5Digest d = TMd5Stream::Digest(pw.B.data(), pw.B.size());
      std::memcpy(h0.B, d.data(), 16);
    }
    TKeyBytes<21 * 16> buf;
    for (int i = 0; i < 16; ++i) {
      std::memcpy(buf.B + 21 * i, h0.B, 5);
      std::memcpy(buf.B + 21 * i + 5, aSalt, 16);
    }
    TMd5Digest h1 = TMd5Stream::Digest(buf.B, sizeof buf.B);
    std::memcpy(FKey, h1.data(), 5);
    SecureWipe(h1.data(), h1.size());
  }
  ~TRc4StandardCipher() override { SecureWipe(FKey, sizeof FKey); }

protected:
  size_t BlockKey(uint32_t aBlock, uint8_t* aKey) override {
    uint8_t in[9];
    std::memcpy(in, FKey, 5);
    // The block number follows the secret low byte first, so block 1 adds 01 00 00 00. The whole
    // 16-byte digest serves as the RC4 key.
    for (int i = 0; i < 4; ++i) in[5 + i] = static_cast<uint8_t>(aBlock >> (8 * i));
    TMd5Digest d = TMd5Stream::Digest(in, sizeof in);
    std::memcpy(aKey, d.data(), 16);
    SecureWipe(d.data(), d.size());
    SecureWipe(in, sizeof in);
    return 16;
  }

private:
  uint8_t FKey[5] = {};
};

class TRc4CryptoApiCipher final : public TRc4Cipher {
public:
  // aCount bytes from the start of block aBlock's key stream, with no new key
  // after 1,024 bytes: how the regions of the property stream are encrypted.
  void CryptRegion(uint32_t aBlock, uint8_t* aData, size_t aCount) {
    // The region starts at the beginning of the block's key stream. Using Rc4() directly does not
    // move FPos, so the second Rekey is needed to bring key stream and position together again for
    // a later Crypt.
    Rekey(aBlock);
    Rc4().Crypt(aData, aCount);
    Rekey(aBlock);
  }

  TRc4CryptoApiCipher(std::u16string_view aPassword, const uint8_t* aSalt, uint32_t aKeyBits) : FKeyBits(aKeyBits) {
    TWipedBytes in;
    // The salt is hashed ahead of the password. When the insert below makes this vector grow, the
    // buffer given up holds only the salt.
    in.B.assign(aSalt, aSalt + 16);
    TWipedBytes pw;
    PasswordBytes(aPassword, pw);
    in.B.insert(in.B.end(), pw.B.begin(), pw.B.end());
    TSha1Digest h = TSha1::Digest(in.B.data(), in.B.size());
    std::memcpy(FH0, h.data(), 20);
    SecureWipe(h.data(), h.size());
  }
  ~TRc4CryptoApiCipher() override { SecureWipe(FH0, sizeof FH0); }

protected:
  size_t BlockKey(uint32_t aBlock, uint8_t* aKey) override {
    uint8_t in[24];
    std::memcpy(in, FH0, 20);
    for (int i = 0; i < 4; ++i) in[20 + i] = static_cast<uint8_t>(aBlock >> (8 * i));
    TSha1Digest d = TSha1::Digest(in, sizeof in);
    SecureWipe(in, sizeof in);
    // A 40-bit key is used as 128 bits, the rest zeros.
    const size_t n = FKeyBits / 8;
    std::memset(aKey, 0, 16);
    std::memcpy(aKey, d.data(), n);
    SecureWipe(d.data(), d.size());
    // The length passed to RC4 matters as well as the bytes: 40 bits give 5 key bytes and 11 zeros
    // with length 16, whereas 56 bits give a key of length 7.
    return FKeyBits == 40 ? 16 : n;
  }

private:
  uint8_t FH0[20] = {};
  uint32_t FKeyBits;
};

// Decrypts verifier and its hash with block 0's key, one key stream for both.
template <size_t HashSize, class Digest>
bool VerifierMatches(TRc4Cipher& aCipher, const uint8_t* aEncVerifier, const uint8_t* aEncHash, Digest aDigest) {
  TKeyBytes<16> v;
  TKeyBytes<HashSize> h;
  // Works on copies, so the header in the caller's buffer stays as it was read.
  std::memcpy(v.B, aEncVerifier, 16);
  std::memcpy(h.B, aEncHash, HashSize);
  aCipher.Rekey(0);
  aCipher.Rc4().Crypt(v.B, 16);
  aCipher.Rc4().Crypt(h.B, HashSize);
  // The two direct Crypt calls used up key stream without moving FPos. Without this reset the
  // cipher would start the workbook's data at the wrong key byte.
  aCipher.Rekey(0);
  auto d = aDigest(v.B, 16);
  // The password is right when the hash of the decrypted verifier equals the decrypted hash.
  const bool ok = std::memcmp(d.data(), h.B, HashSize) == 0;
  SecureWipe(d.data(), d.size());
  return ok;
}

template <size_t HashSize, class Digest>
void MakeVerifier(TRc4Cipher& aCipher, std::vector<uint8_t>& aBody, Digest aDigest, bool aHashSize) {
  TKeyBytes<16> v;
  SystemRandom(v.B, 16);
  // The hash is of the plain verifier, so it must be taken before the verifier is encrypted in
  // place below.
  auto d = aDigest(v.B, 16);
  TKeyBytes<HashSize> h;
  std::memcpy(h.B, d.data(), HashSize);
  SecureWipe(d.data(), d.size());
  aCipher.Rekey(0);
  aCipher.Rc4().Crypt(v.B, 16);
  aCipher.Rc4().Crypt(h.B, HashSize);
  aCipher.Rekey(0);
  aBody.insert(aBody.end(), v.B, v.B + 16);
  // Only the CryptoAPI layout has a size field between the verifier and its hash.
  if (aHashSize) Put32(aBody, HashSize);
  aBody.insert(aBody.end(), h.B, h.B + HashSize);
}

// These wrappers give both digests the same call form, so the verifier templates can work with
// either.
auto Md5Of = [](const uint8_t* p, size_t n) { return TMd5Stream::Digest(p, n); };
auto Sha1Of = [](const uint8_t* p, size_t n) { return TSha1::Digest(p, n); };

}  // namespace

std::unique_ptr<TXlsCipher> OpenFilePass(const uint8_t* aBody, size_t aSize, std::u16string_view aPassword,
                                         TXlsEncryptionScheme& aScheme) {
  // A null result means that the password does not fit; a damaged body or an unknown scheme raises
  // instead. aScheme is filled before the password is checked, so the caller learns the scheme in
  // the null case too.
  if (aSize < 2) RaiseDamaged();
  const uint16_t type = Get16(aBody);
  // Excel 5/95 wrote only key and verifier; Excel 97 put the scheme before them.
  if (type == 0 || aSize == 4) {
    const uint8_t* xorBody = aSize == 4 ? aBody : aBody + 2;
    // With the scheme word in front, six bytes are needed: the word, the key and the verifier.
    if (aSize < 6 && aSize != 4) RaiseDamaged();
    aScheme = TXlsEncryptionScheme{};
    aScheme.Kind = TXlsEncryptionKind::Xor;
    TKeyBytes<15> pw;
    size_t n = 0;
    XorPasswordBytes(aPassword, pw, n);
    // An empty password cannot have made this header, and XorKey would index before its table.
    if (n == 0) return nullptr;
    const uint16_t key = XorKey(pw.B, n);
    if (key != Get16(xorBody) || XorVerifier(pw.B, n) != Get16(xorBody + 2)) return nullptr;
    return std::make_unique<TXorCipher>(pw.B, n, key);
  }
  if (type != 1 || aSize < 6) RaiseUnknownScheme();
  const uint16_t major = Get16(aBody + 2), minor = Get16(aBody + 4);
  if (major == 1 && minor == 1) {
    // Two bytes of type, four of version, then salt, verifier and hash of 16 bytes each: 6 + 48 =
    // 54. The offsets 6, 22 and 38 below follow from this.
    if (aSize < 54) RaiseDamaged();
    aScheme = TXlsEncryptionScheme{};
    aScheme.Kind = TXlsEncryptionKind::Rc4;
    auto cipher = std::make_unique<TRc4StandardCipher>(aPassword, aBody + 6);
    if (!VerifierMatches<16>(*cipher, aBody + 22, aBody + 38, Md5Of)) return nullptr;
    return cipher;
  }
  if (major < 2 || major > 4 || minor != 2) RaiseUnknownScheme();
  if (aSize < 14) RaiseDamaged();
  const uint32_t headerSize = Get32(aBody + 10);
  // The order of the tests matters with unsigned numbers: the header size is known to fit before
  // it is subtracted. The 60 bytes required after it are salt size, salt, verifier, hash size and
  // hash.
  if (headerSize < 32 || headerSize > aSize - 14 || aSize - 14 - headerSize < 4 + 16 + 16 + 4 + 20) RaiseDamaged();
  const uint8_t* h = aBody + 14;
  const uint32_t alg = Get32(h + 8), hash = Get32(h + 12);
  uint32_t keyBits = Get32(h + 16);
  // A header may leave the key length at 0, which is taken as 40 bits.
  if (keyBits == 0) keyBits = 40;
  if ((alg != AlgRc4 && alg != 0) || (hash != AlgSha1 && hash != 0) || keyBits < 40 || keyBits > 128 ||
      keyBits % 8 != 0)
    RaiseUnknownScheme();
  const uint8_t* v = h + headerSize;
  // The fixed offsets 4, 20 and 40 used below hold only for a 16-byte salt and a 20-byte hash.
  if (Get32(v) != 16 || Get32(v + 36) != 20) RaiseUnknownScheme();
  aScheme = TXlsEncryptionScheme{};
  aScheme.Kind = TXlsEncryptionKind::Rc4CryptoApi;
  aScheme.VersionMajor = major;
  aScheme.KeyBits = keyBits;
  // Flags, provider type and provider name are not needed to decrypt. They are kept so that
  // NewFilePass can write them again.
  aScheme.Flags = Get32(h);
  aScheme.ProviderType = Get32(h + 20);
  aScheme.Provider.clear();
  // The name starts after the 32 fixed bytes and ends at a zero or at the end of the header; the
  // test on at + 1 leaves out a single odd byte.
  for (size_t at = 32; at + 1 < headerSize; at += 2) {
    const char16_t c = Get16(h + at);
    if (c == 0) break;
    aScheme.Provider += c;
  }
  auto cipher = std::make_unique<TRc4CryptoApiCipher>(aPassword, v + 4, keyBits);
  if (!VerifierMatches<20>(*cipher, v + 20, v + 40, Sha1Of)) return nullptr;
  return cipher;
}

// A null cipher stands for plain text on that side, so this decrypts, encrypts or changes the key.
// A cipher of another scheme gives false.
bool RecryptPropertyStream(std::vector<uint8_t>& aStream, TXlsCipher* aFrom, TXlsCipher* aTo) {
  auto* from = dynamic_cast<TRc4CryptoApiCipher*>(aFrom);
  auto* to = dynamic_cast<TRc4CryptoApiCipher*>(aTo);
  if ((aFrom != nullptr && from == nullptr) || (aTo != nullptr && to == nullptr)) return false;
  struct TRegion {
    size_t At, Size;
    uint32_t Block;
  };
  // All work is done on a copy, so a false result leaves the caller's stream unchanged.
  std::vector<uint8_t> s = aStream;
  auto plain = [&](const TRegion& r) {
    if (from != nullptr) from->CryptRegion(r.Block, s.data() + r.At, r.Size);
  };
  if (s.size() < 8) return false;
  // The regions must be decrypted in this order, as each one tells where the next is: the first 8
  // bytes locate the list, and the list locates the items.
  std::vector<TRegion> regions{{0, 8, 0}};
  plain(regions[0]);
  const size_t listAt = Get32(s.data()), listSize = Get32(s.data() + 4);
  if (listAt < 8 || listAt > s.size() || listSize > s.size() - listAt || listSize < 4) return false;
  regions.push_back({listAt, listSize, 0});
  plain(regions[1]);
  const uint8_t* list = s.data() + listAt;
  const size_t count = Get32(list);
  size_t at = 4;
  for (size_t i = 0; i < count; ++i) {
    // Offset, size, block, name length, flags, reserved, the name and two zero bytes.
    if (listSize - at < 16) return false;
    const size_t ofs = Get32(list + at), size = Get32(list + at + 4);
    const uint32_t block = Get16(list + at + 8);
    const size_t name = size_t{list[at + 10]} * 2 + 2;
    at += 16;
    // at does not pass listSize, so the subtraction cannot wrap. An entry with a 3-character name
    // takes 16 + 8 = 24 bytes.
    if (listSize - at < name || ofs > s.size() || size > s.size() - ofs) return false;
    at += name;
    regions.push_back({ofs, size, block});
    plain(regions.back());
  }
  // Encryption waits until the whole list has been read in plain form. The regions keep their
  // places and block numbers; only the key differs.
  if (to != nullptr)
    for (const TRegion& r : regions) to->CryptRegion(r.Block, s.data() + r.At, r.Size);
  aStream.swap(s);
  // After the swap s holds the former contents, which may have been plain text.
  SecureWipe(s.data(), s.size());
  return true;
}

// Expects the stream already decrypted. If one entry does not fit, the result is empty, even when
// earlier entries were read; a list without entries gives the same result.
std::vector<TPropertyPart> PropertyStreamParts(const std::vector<uint8_t>& aPlain) {
  std::vector<TPropertyPart> parts;
  const std::vector<uint8_t>& s = aPlain;
  if (s.size() < 8) return {};
  const size_t listAt = Get32(s.data()), listSize = Get32(s.data() + 4);
  if (listAt < 8 || listAt > s.size() || listSize > s.size() - listAt || listSize < 4) return {};
  const uint8_t* list = s.data() + listAt;
  const size_t count = Get32(list);
  size_t at = 4;
  for (size_t i = 0; i < count; ++i) {
    if (listSize - at < 16) return {};
    const size_t ofs = Get32(list + at), size = Get32(list + at + 4);
    // One byte holds the count, so a name has at most 255 characters. It follows the 16 fixed
    // bytes of the entry.
    const size_t chars = list[at + 10];
    at += 16;
    if (listSize - at < chars * 2 + 2 || ofs > s.size() || size > s.size() - ofs) return {};
    TPropertyPart part;
    for (size_t c = 0; c < chars; ++c) part.Name += static_cast<char16_t>(Get16(list + at + 2 * c));
    at += chars * 2 + 2;
    // The offset counts from the start of the stream, not from the list.
    part.Data.assign(s.begin() + static_cast<std::ptrdiff_t>(ofs), s.begin() + static_cast<std::ptrdiff_t>(ofs + size));
    parts.push_back(std::move(part));
  }
  return parts;
}

// Here null means that no encryption was asked for, and the body is then empty.
std::unique_ptr<TXlsCipher> NewFilePass(const TXlsEncryptionScheme& aScheme, std::u16string_view aPassword,
                                        std::vector<uint8_t>& aBody) {
  aBody.clear();
  switch (aScheme.Kind) {
    case TXlsEncryptionKind::None: return nullptr;
    case TXlsEncryptionKind::Xor: {
      TKeyBytes<15> pw;
      size_t n = 0;
      XorPasswordBytes(aPassword, pw, n);
      // No key can be made from an empty password, so saving raises where opening returns null.
      if (n == 0) RaiseMsg(msg::ErrWrongPassword);
      const uint16_t key = XorKey(pw.B, n);
      Put16(aBody, 0);
      Put16(aBody, key);
      Put16(aBody, XorVerifier(pw.B, n));
      return std::make_unique<TXorCipher>(pw.B, n, key);
    }
    case TXlsEncryptionKind::Rc4: {
      uint8_t salt[16];
      // A fresh salt for each call makes the keys differ between saves, even with the same
      // password.
      SystemRandom(salt, sizeof salt);
      Put16(aBody, 1);
      Put16(aBody, 1);
      Put16(aBody, 1);
      aBody.insert(aBody.end(), salt, salt + 16);
      // The cipher comes before the verifier, which is encrypted with it. MakeVerifier leaves it
      // at the start of block 0, ready for the data.
      auto cipher = std::make_unique<TRc4StandardCipher>(aPassword, salt);
      MakeVerifier<16>(*cipher, aBody, Md5Of, false);
      return cipher;
    }
    case TXlsEncryptionKind::Rc4CryptoApi: {
      uint8_t salt[16];
      SystemRandom(salt, sizeof salt);
      const uint32_t flags = aScheme.Flags | 0x04;  // fCryptoAPI
      // The fixed 32 bytes plus the provider name with its closing zero: a name of 10 characters
      // gives 32 + 22 = 54.
      const uint32_t headerSize = static_cast<uint32_t>(32 + 2 * (aScheme.Provider.size() + 1));
      Put16(aBody, 1);
      Put16(aBody, aScheme.VersionMajor);
      Put16(aBody, 2);
      Put32(aBody, flags);
      Put32(aBody, headerSize);
      // The part counted by headerSize starts here, so the flags appear twice. Eight 32-bit fields
      // make the fixed 32 bytes; adding or removing one would shift what OpenFilePass reads.
      Put32(aBody, flags);
      Put32(aBody, 0);
      Put32(aBody, AlgRc4);
      Put32(aBody, AlgSha1);
      Put32(aBody, aScheme.KeyBits);
      Put32(aBody, aScheme.ProviderType);
      Put32(aBody, 0);
      Put32(aBody, 0);
      for (char16_t c : aScheme.Provider) Put16(aBody, c);
      Put16(aBody, 0);
      // The salt size opens the verifier part; MakeVerifier appends the encrypted verifier, the
      // hash size of 20 and the encrypted hash.
      Put32(aBody, 16);
      aBody.insert(aBody.end(), salt, salt + 16);
      auto cipher = std::make_unique<TRc4CryptoApiCipher>(aPassword, salt, aScheme.KeyBits);
      MakeVerifier<20>(*cipher, aBody, Sha1Of, true);
      return cipher;
    }
  }
  return nullptr;
}

}  // namespace rowvault
