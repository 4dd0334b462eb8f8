// The encryption schemes of a workbook, as its FILEPASS record describes them:
// XOR obfuscation, RC4 (Office 97/2000 standard encryption) and RC4 CryptoAPI.
// Each gives a cipher that works on record bodies by stream position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rowvault {

// Excel's own password: a workbook saved "read-only recommended" is encrypted
// with it, and Excel opens such a file without asking.
inline constexpr char16_t DefaultOpenPassword[] = u"VelvetSweatshop";

enum class TXlsEncryptionKind : uint8_t { None, Xor, Rc4, Rc4CryptoApi };

// What a save writes: the scheme, and for RC4 CryptoAPI the header that names
// the key length and provider (kept from the file that was opened).
struct TXlsEncryptionScheme {
  TXlsEncryptionKind Kind = TXlsEncryptionKind::None;
  uint16_t VersionMajor = 4;  // RC4 CryptoAPI: 2, 3 or 4; minor is always 2
  uint32_t KeyBits = 128;     // RC4 CryptoAPI: 40 to 128
  uint32_t Flags = 0x0C;      // fCryptoAPI, fDocProps (properties stay plain)
  std::u16string Provider = u"Microsoft Enhanced Cryptographic Provider v1.0";
  uint32_t ProviderType = 1;
};

// Bytes of record bodies; a cipher is used front to back but may skip.
class TXlsCipher {
public:
  virtual ~TXlsCipher() = default;
  // Decrypts or encrypts aCount bytes at stream position aPos of a record
  // whose body is aRecordSize bytes long.
  virtual void Decrypt(uint8_t* aData, size_t aCount, int64_t aPos, uint16_t aRecordSize) = 0;
  virtual void Encrypt(uint8_t* aData, size_t aCount, int64_t aPos, uint16_t aRecordSize) = 0;
};

// The cipher FILEPASS describes (also the 4-byte XOR form of Excel 5/95),
// opened with aPassword; null when the
// password is not the one. A damaged body fails with "Error reading Excel
// records. File invalid", an unknown scheme with "File is password protected".
std::unique_ptr<TXlsCipher> OpenFilePass(const uint8_t* aBody, size_t aSize, std::u16string_view aPassword,
                                         TXlsEncryptionScheme& aScheme);

// A FILEPASS body for aScheme and aPassword with fresh random salt and
// verifier, and the cipher that encrypts what follows it.
std::unique_ptr<TXlsCipher> NewFilePass(const TXlsEncryptionScheme& aScheme, std::u16string_view aPassword,
                                        std::vector<uint8_t>& aBody);

// RC4 CryptoAPI can encrypt the document properties too (fDocProps clear):
// the property streams then live in the "encryption" stream, whose regions
// (its header, the list of streams, each stream) are encrypted each with a
// key stream of its own. Transforms them from aFrom's key to aTo's (either
// may be null: the regions are plain). False, with nothing changed, when the
// stream is damaged or a cipher is not RC4 CryptoAPI.
bool RecryptPropertyStream(std::vector<uint8_t>& aStream, TXlsCipher* aFrom, TXlsCipher* aTo);

// The streams that a plain (decrypted) "encryption" stream holds, by name;
// empty when it is damaged.
struct TPropertyPart {
  std::u16string Name;
  std::vector<uint8_t> Data;
};
std::vector<TPropertyPart> PropertyStreamParts(const std::vector<uint8_t>& aPlain);

inline constexpr char16_t PropertyStreamName[] = u"encryption";
inline constexpr char16_t SummaryStreamName[] = u"\x0005" u"SummaryInformation";
inline constexpr char16_t DocSummaryStreamName[] = u"\x0005" u"DocumentSummaryInformation";
inline constexpr uint32_t FlagDocPropsPlain = 0x08;

}  // namespace rowvault
