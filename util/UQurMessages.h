// The engine's failure types, its message catalogue and the small text helpers
// shared by every subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/UQurFormatSettings.h"

namespace rowvault {

// The general failure type: every engine failure is (or derives from) this.
class Exception : public std::exception {
public:
  explicit Exception(std::u16string aMessage);
  const std::u16string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.c_str(); }

private:
  std::u16string FMessage;
  std::string FUtf8;
};

class EExcelException : public Exception {
public:
  using Exception::Exception;
};

// Raised only by the formula token walker; carries the offending token id.
class ETokenException : public EExcelException {
public:
  ETokenException(int32_t aToken, int32_t aUnused1 = 0, int32_t aUnused2 = 0);
  int32_t Token;
};

// One argument of a catalogue message: a number or a text.
using TFmtArg = std::variant<int64_t, std::u16string>;

// printf-style formatting of catalogue texts: %d, %s, %x, %Nx (hex, at least N
// digits, zero filled) and %%. A placeholder without an argument stays as it is.
std::u16string FormatMsg(std::u16string_view aFormat, std::initializer_list<TFmtArg> aArgs);

// Throws the general failure type with a formatted catalogue text.
[[noreturn]] void RaiseMsg(std::u16string_view aFormat, std::initializer_list<TFmtArg> aArgs = {});

std::u16string Utf8ToUtf16(std::string_view s);
// True when s is UTF-8 that Utf8ToUtf16 takes without a replacement; Units is
// then its length in UTF-16 code units.
bool IsWellFormedUtf8(std::string_view s, size_t& Units);
std::string Utf16ToUtf8(std::u16string_view s);

// The message catalogue.
namespace msg {
// Cell error texts, in the order null, div/0, value, ref, name, num, n/a.
inline constexpr char16_t ErrcodeNull[] = u"#NULL!";
inline constexpr char16_t ErrcodeDiv0[] = u"#DIV/0!";
inline constexpr char16_t ErrcodeValue[] = u"#VALUE!";
inline constexpr char16_t ErrcodeRef[] = u"#REF!";
inline constexpr char16_t ErrcodeName[] = u"#NAME?";
inline constexpr char16_t ErrcodeNum[] = u"#NUM!";
inline constexpr char16_t ErrcodeNA[] = u"#N/A";
inline constexpr char16_t ErrcodeUnknown[] = u"#QUIRE_UNKNOWN";
inline constexpr char16_t ErrcodeHash[] = u"#";

// Formula text.
inline constexpr char16_t ErrUnterminatedString[] = u"Unterminated string on formula: \"%s\"";
inline constexpr char16_t ErrMissingParen[] = u"Missing closing parentheses on formula: \"%s\"";
inline constexpr char16_t ErrFormulaTooLong[] = u"Formula too long: \"%s\"";
inline constexpr char16_t ErrUnexpectedId[] = u"Unexpected Identifier: \"%s\" on formula \"%s\"";
inline constexpr char16_t ErrFunctionNotFound[] = u"Function not found: \"%s\" on formula \"%s\"";
inline constexpr char16_t ErrInvalidNumberOfParams[] =
    u"Invalid number of parameters to function \"%s\": Expected %d and found %d";
inline constexpr char16_t ErrFormulaCantBeEvaluated[] = u"Formula can't be evaluated: \"%s\"";
inline constexpr char16_t ErrFormulaStart[] = u"Formula must start with \"=\": \"%s\"";
inline constexpr char16_t ErrInvalidSheet[] = u"Invalid sheet: %s";
inline constexpr char16_t ErrStringExpected[] = u"String expected";
inline constexpr char16_t ErrUnexpectedEof[] = u"Unexpected end of formula: \"%s\"";
inline constexpr char16_t ErrUnexpectedChar[] = u"Unexpected char \"%s\" at pos %d on formula: \"%s\"";

// Formula tokens.
inline constexpr char16_t ErrBadToken[] = u"Error reading formula, Token Id: 0x%2x is not supported";
inline constexpr char16_t ErrBadFormula[] = u"Formula at Row %d, column %d is not supported. Token Id: 0x%2x";
inline constexpr char16_t ErrBadName[] = u"Error in Worksheet name: \"%s\". Token Id: 0x%2x";
inline constexpr char16_t ErrBadCF[] = u"Bad Conditional format. Token Id: 0x%2x";
inline constexpr char16_t ErrBadChartFormula[] = u"Error in Chart formula. Token Id: 0x%2x";

// Workbook and sheets.
inline constexpr char16_t ErrNoVisibleSelected[] = u"To save this file, you must select a visible sheet";
inline constexpr char16_t ErrNoVisibleSheets[] = u"There are not visible sheets on the file";
inline constexpr char16_t ErrCantDeleteSheetWithMacros[] = u"Can't delete a sheet on a file containing macros";
inline constexpr char16_t ErrDuplicatedSheetName[] = u"Sheet name already exists: %s";
inline constexpr char16_t ErrInvalidSheetNo[] = u"Sheet number \"%d\" invalid. Must be between %d and %d";
inline constexpr char16_t ErrInvalidNamedRange[] = u"Invalid named range: \"%s\"";
inline constexpr char16_t ErrSectionNotLoaded[] = u"A section of the workbook is not loaded";
inline constexpr char16_t ErrBadCopyRows[] = u"Ivalid arguments to call InsertAndCopyRows";
inline constexpr char16_t ErrTooManyPageBreaks[] = u"Too many manual Page breaks for this sheet";

// Compound documents.
inline constexpr char16_t ErrInvalidStreamOp[] = u"Invalid OLE Stream operation on stream: \"%s\"";
inline constexpr char16_t ErrEofReached[] = u"End of stream reached with %d bytes left to read";
inline constexpr char16_t ErrCantReadProperties[] = u"Quire can't read the properties of this file.";
inline constexpr char16_t ErrFileIsInvalid[] = u"The file \"%s\" is invalid";

// Records.
inline constexpr char16_t ErrExcelInvalid[] = u"Error reading Excel records. File invalid";
inline constexpr char16_t ErrInvalidRecordId[] = u"Record with ID 0x%x is invalid";
inline constexpr char16_t ErrReadingRecord[] = u"Error reading record";
inline constexpr char16_t ErrDoubleContinue[] = u"Trying to add more than one CONTINUE record to the same record";
inline constexpr char16_t ErrFileIsPasswordProtected[] = u"File is password protected";
inline constexpr char16_t ErrInvalidVersion[] = u"Template file is saved with an invalid Excel version";
inline constexpr char16_t ErrNotImplementedRecord[] = u"This file has a not implemented kind of record: %s";
inline constexpr char16_t ErrInvalidCF[] = u"Invalid conditional format record";
inline constexpr char16_t ErrDupRow[] = u"Duplicated ROW record";
inline constexpr char16_t ErrMissingRow[] = u"Missing ROW Record for row %d";
inline constexpr char16_t ErrShrFmlaNotFound[] = u"Can't find Shared Formula";
inline constexpr char16_t ErrStrLenLength[] = u"StrLenLength should be 1 or 2";
inline constexpr char16_t ErrInvalidStringRecord[] = u"Invalid String record";
inline constexpr char16_t ErrInvalidErrorCode[] = u"Invalid cell error code: \"%s\"";
inline constexpr char16_t ErrInvalidCellValue[] = u"Invalid cell value: \"%s\"";

// Encrypted workbooks.
inline constexpr char16_t ErrWrongPassword[] = u"The password is wrong";
inline constexpr char16_t ErrNoRandom[] = u"The system's random source failed";

// Drawings.
inline constexpr char16_t ErrUnsupportedDrawing[] = u"The file has an usupported drawing record";
inline constexpr char16_t ErrEscherNotLoaded[] = u"Escher record is not fully loaded";
inline constexpr char16_t ErrLoadingEscher[] = u"Error loading Escher record";
inline constexpr char16_t ErrBStoreDuplicated[] = u"Error loading Escher record. Duplicated BStore";
inline constexpr char16_t ErrDgDuplicated[] = u"Error loading Escher record. Duplicated Dg";
inline constexpr char16_t ErrDggDuplicated[] = u"Error loading Escher record. Duplicated Dgg";
inline constexpr char16_t ErrSolverDuplicated[] = u"Error loading Escher record. Duplicated Solver container";
inline constexpr char16_t ErrChangingEscher[] = u"Error processing Escher record";
inline constexpr char16_t ErrCantCopyOle[] = u"Can't copy OLE objects embedded on a sheet";
inline constexpr char16_t ErrInvalidWmf[] = u"Wmf file is invalid";
inline constexpr char16_t ErrNotAnImageFile[] = u"\"%s\" is not a PNG, JPEG, BMP, WMF or EMF file";
inline constexpr char16_t ErrImageWithoutSize[] = u"\"%s\" does not say its size: give the second corner";
inline constexpr char16_t ErrImageCorners[] = u"the second corner must lie below and right of the first";
inline constexpr char16_t ErrNoLinkTarget[] = u"a link needs a target";

// Limits and indexes.
inline constexpr char16_t ErrInvalidRow[] = u"Invalid Row (%d)";
inline constexpr char16_t ErrInvalidCol[] = u"Invalid Column (%d)";
inline constexpr char16_t ErrTooManyEntries[] = u"Too many entries for this kind of record (%d out of a maximum of %d)";
inline constexpr char16_t ErrXlsIndexOutBounds[] = u"The index \"%d\" of the property \"%s\" is not in the range %d-%d";
// Cell styles.
inline constexpr char16_t ErrInvalidCellStyle[] = u"Invalid cell style \"%s\"";
inline constexpr char16_t ErrTooManyCellFormats[] = u"Too many cell formats (%d out of a maximum of %d)";
inline constexpr char16_t ErrTooManyFonts[] = u"Too many fonts (%d out of a maximum of %d)";
inline constexpr char16_t ErrInvalidDate[] = u"Invalid date \"%s\"";
inline constexpr char16_t ErrBufferTooSmall[] = u"The text needs a buffer of %d bytes, not %d";
inline constexpr char16_t ErrIndexOutBounds[] = u"The index \"%d\" of the property \"%s\" is not in the range %d-%d";

// Files and the facade.
inline constexpr char16_t ErrCantWriteToFile[] = u"Can't write to file \"%s\". Check it is not in use by another user";
inline constexpr char16_t ErrCantFindFile[] = u"Can't find the file \"%s\"";
inline constexpr char16_t ErrNoAdapter[] = u"There is no Adapter linked to the report";
inline constexpr char16_t ErrNoOpenFile[] = u"There is no open file";
inline constexpr char16_t ErrNoOleAdapter[] = u"This component does not support OLE adapter";
inline constexpr char16_t ErrLogical[] = u"Quire: Logical Error";

// Font measuring (autofit).
inline constexpr char16_t ErrCantLoadFont[] = u"Can't load the font \"%s\"";

// The system clipboard.
inline constexpr char16_t ErrNoClipboard[] = u"The clipboard can't be reached: %s";
inline constexpr char16_t ErrClipboardTimeout[] = u"The clipboard did not answer in time";

// Fixed words.
inline constexpr char16_t WorkbookStrName[] = u"Workbook";
inline constexpr char16_t SheetStemName[] = u"Sheet";
inline constexpr char16_t TrueText[] = u"TRUE";
inline constexpr char16_t FalseText[] = u"FALSE";

// Internal assertions of the compound file writer.
inline constexpr char16_t ErrNewStreamIo[] = u"New Stream IO Error";
inline constexpr char16_t ErrCantDeleteRoot[] = u"Can't delete root";
}  // namespace msg

// --- Text and file helpers -------------------------------------------------

struct TXlsCellRange {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct TXlsNamedRange {
  std::u16string Name;
  std::u16string RangeFormula;
  int32_t OptionFlags = 0;
  int32_t NameSheetIndex = 0;
};

enum THyperLinkType : uint8_t { hl_URL, hl_LocalFile, hl_UNC, hl_CurrentWorkbook };

// A hyperlink's properties: Text is the URL, file or UNC path, TextMark the
// place inside the target (after "#"), Hint the screen tip.
struct THyperLink {
  THyperLinkType LinkType = hl_URL;
  std::u16string Description;
  std::u16string TargetFrame;
  std::u16string TextMark;
  std::u16string Text;
  std::u16string Hint;
  bool operator==(const THyperLink&) const = default;
};

// Column letters of a 1-based column: 1 A, 26 Z, 27 AA, 256 IV.
std::u16string EncodeColumn(int32_t C);
// The name has a drive or network share part, or begins with a backslash.
bool IsAbsolute(std::u16string_view AFileName);
// The file to open for AFileName, searched in AFilePath or beside the program.
std::u16string SearchPathStr(std::u16string_view AFilePath, std::u16string_view AFileName);
// Unicode upper case.
std::u16string WideUpperCase98(std::u16string_view s);
// S holds SubStr at the 1-based position Offset.
bool StartsWith(std::u16string_view SubStr, std::u16string_view S, int64_t Offset);
// Replaces OldPattern (case-insensitively) outside double quotes.
std::u16string StringReplaceSkipQuotes(std::u16string_view S, std::u16string_view OldPattern,
                                       std::u16string_view NewPattern);
TXlsCellRange OffsetRange(const TXlsCellRange& CellRange, int32_t DeltaRow, int32_t DeltaCol);
void InitializeNamedRange(TXlsNamedRange& NamedRange);

// --- Locale settings, numbers and dates in text ------------------------------

// The settings of the user's locale (the process locale) and of English (United
// States), read on first use and kept until unload.
const TFormatSettings& GetDefaultLocaleFormatSettings();
const TFormatSettings& InvariantFormatSettings();
// An empty AM word becomes "AM", an empty PM word "PM".
void EnsureAMPM(TFormatSettings& Settings);
// Spaces, sign, digits with an optional "." fraction, optional exponent, and
// nothing after: the same in every locale.
bool TryStrToFloatInvariant(std::u16string_view s, long double& Value);
// Whether a text that parsed as the date v is taken as one: a time-only value
// written as 1.2 or 1.2.3 is not.
bool DateIsOk(std::u16string_view s, double v);
// Recognises a date and/or time in S with FormatSettings (the user's locale when
// none are given). dFormat receives DateFormat (or the settings' short date
// pattern), TimeFormat (or the short time pattern, AMPM as AM/PM) or both joined
// by a space. Never throws.
bool QurTryStrToDateTime(std::u16string_view S, double& Value, std::u16string& dFormat, bool& HasDate,
                         bool& HasTime, std::u16string_view DateFormat, std::u16string_view TimeFormat,
                         const TFormatSettings* FormatSettings = nullptr);
// value formatted by the date pattern Fmt (1462 days later when Dates1904), with
// the given settings or the user's locale; "##" when it cannot be formatted.
std::u16string TryFormatDateTime1904(std::u16string_view Fmt, double value, bool Dates1904);
std::u16string TryFormatDateTime1904(std::u16string_view Fmt, double value, bool Dates1904,
                                     const TFormatSettings& LocalSettings);

}  // namespace rowvault
