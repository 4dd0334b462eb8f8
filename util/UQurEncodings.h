// Text in and out of the engine in the encodings users' files come in: UTF-8
// (with or without a byte order mark), UTF-16 in either byte order, the host's
// ANSI code page (Windows-1252) and 7-bit ASCII. Engine text is UTF-16.
//
// Writing: a character the encoding cannot hold, and a code unit that is no
// character (a lone surrogate), is written as "?"; a surrogate pair is one
// character, so one "?".
//
// Reading: an invalid sequence (malformed or overlong UTF-8, an encoded
// surrogate, a byte above 0x7F in ASCII, a lone surrogate or an odd last byte
// in UTF-16) becomes one U+FFFD per maximal ill-formed part, as Python's
// "replace" decoding does. A strict reader fails on it instead, naming the line
// (from 1) and the byte offset (from 0, from the start of the input). The five
// bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as the
// control characters of the same number, as Windows reads them; a strict reader
// refuses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/UQurStreams.h"

namespace rowvault {

enum class TTextEncoding : uint8_t { teAscii, teUtf8, teUtf16LE, teUtf16BE, teAnsi };

namespace msg {
inline constexpr char16_t ErrInvalidText[] = u"The input is not valid %s text: line %d, byte offset %d";
}  // namespace msg

// "utf-8", "utf-16" (little-endian), "utf-16be", "windows-1252" (the ANSI code
// page), "ascii"; also "utf8", "utf-16le", "cp1252", "us-ascii"; any case.
// False for any other name.
bool EncodingFromName(std::string_view Name, TTextEncoding& Encoding);
// The first of the names above.
std::string_view EncodingName(TTextEncoding Encoding);
// The byte order mark of the encoding; empty for ASCII and the ANSI code page.
std::string_view ByteOrderMark(TTextEncoding Encoding);
// The length of the UTF-8 or UTF-16 byte order mark Bytes begin with, and its
// encoding; 0 (Encoding untouched) when they begin with none.
size_t DetectByteOrderMark(std::string_view Bytes, TTextEncoding& Encoding);

// Appends Text in Encoding to Out, without a byte order mark.
void EncodeText(std::u16string_view Text, TTextEncoding Encoding, std::string& Out);
// Bytes (without a byte order mark) as UTF-16, invalid sequences as U+FFFD.
std::u16string DecodeText(std::string_view Bytes, TTextEncoding Encoding);

// The length of the longest prefix of S made of whole well-formed UTF-8
// sequences. When it is shorter than S, Truncated tells whether what follows is
// the well-formed beginning of a sequence that S cuts off (more bytes may make
// it whole) rather than an invalid sequence.
size_t Utf8ValidLength(std::string_view S, bool& Truncated);

// Reads a stream as text, one UTF-16 code unit at a time or a block at a time,
// decoding a block of bytes at once.
class TTextReader {
public:
  // With DetectBOM, a UTF-8 or UTF-16 byte order mark at the start is skipped
  // and its encoding replaces aEncoding; without, it is read as text. Strict,
  // an invalid sequence fails when the block holding it is decoded.
  TTextReader(TStream& aIn, TTextEncoding aEncoding, bool aDetectBOM, bool aStrict = false);
  TTextReader(const TTextReader&) = delete;
  TTextReader& operator=(const TTextReader&) = delete;

  // The encoding in use, after the byte order mark.
  TTextEncoding Encoding() const { return FEncoding; }
  // The next code unit, -1 at the end.
  int32_t Read() { return FPos < FEnd ? FChars[FPos++] : ReadSlow(); }
  int32_t Peek() { return FPos < FEnd || Fill() ? FChars[FPos] : -1; }
  // The code units decoded and not yet read; empty only at the end.
  std::u16string_view Buffered() {
    if (FPos == FEnd) Fill();
    return std::u16string_view(FChars.get() + FPos, FEnd - FPos);
  }
  // Consumes Count units of Buffered().
  void Skip(size_t Count) { FPos += Count; }

private:
  static constexpr size_t BlockSize = size_t{1} << 16;
  int32_t ReadSlow() { return Fill() ? FChars[FPos++] : -1; }
  // Decodes the next block; false at the end of the input.
  bool Fill();
  // Tops the byte buffer up from the stream; false when nothing came.
  bool ReadBytes();
  [[noreturn]] void Fail(size_t BadByte, size_t UnitsBefore);

  TStream& FIn;
  TTextEncoding FEncoding;
  bool FStrict;
  bool FInputEnded = false;
  std::unique_ptr<uint8_t[]> FBytes;  // BlockSize + a cut sequence carried over
  size_t FByteCount = 0;
  std::unique_ptr<char16_t[]> FChars;
  size_t FPos = 0;
  size_t FEnd = 0;
  uint64_t FOffset = 0;  // input bytes before FBytes[0]
  uint64_t FLines = 0;   // line feeds decoded before this block (strict only)
};

// Writes text in an encoding to a stream through a buffer. Flush before the
// writer goes: what is left in the buffer is not written by the destructor.
class TTextWriter {
public:
  TTextWriter(TStream& aOut, TTextEncoding aEncoding) : FOut(aOut), FEncoding(aEncoding) {}
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;

  TTextEncoding Encoding() const { return FEncoding; }
  void WriteBOM() { FBuffer.append(ByteOrderMark(FEncoding)); }
  // A surrogate pair may come in two writes.
  void Write(std::u16string_view Text);
  // Bytes already in the writer's encoding.
  void WriteEncoded(std::string_view Bytes);
  // Writes out the buffer; a high surrogate still waiting for its pair is "?".
  void Flush();

private:
  static constexpr size_t FlushSize = size_t{1} << 16;
  void WriteBuffer();
  TStream& FOut;
  TTextEncoding FEncoding;
  std::string FBuffer;
  char16_t FHigh = 0;  // the first half of a pair the last write ended with
};

}  // namespace rowvault
