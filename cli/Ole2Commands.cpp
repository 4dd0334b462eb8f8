// Commands on the compound document: list its streams, dump one, rewrite the
// document around its workbook stream.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "ole2/UOle2Impl.h"
#include "util/UQurMessages.h"

namespace rowvault::cli {
namespace {

// The lines are gathered in a string and written only after the directory was read and the
// document closed, so a failure on the way puts no partial list on standard output.
int RunStreams(const std::vector<std::string>& Args) {
  auto in = OpenDocumentArg(Args[0]);
  const std::string out = AboutFile(InputDisplayName(Args[0]), [&] {
    // The document object gets a bare pointer to the input, so in must outlive it; that is why in
    // is declared outside the lambda.
    TOle2File ole(in.get());
    std::string lines;
    for (const TOle2StreamInfo& s : ole.ListStreams()) {
      lines += std::to_string(s.Size);
      lines += '\t';
      lines += EscapeName(s.Path);
      lines += '\n';
    }
    ole.Close();
    return lines;
  });
  WriteStdout(out);
  FlushStdout();
  return 0;
}

// Unlike the stream list, the bytes go out as they are read, so memory use does not grow with the
// stream. What was written before a later read fails is not taken back.
int RunCat(const std::vector<std::string>& Args) {
  auto in = OpenDocumentArg(Args[0]);
  AboutFile(InputDisplayName(Args[0]), [&] {
    TOle2File ole(in.get());
    try {
      // Only the selection sits in the inner try, so the "no stream" message cannot be given for
      // an error while reading the bytes.
      ole.SelectStream(UnescapeName(Args[1]));
    } catch (const Exception& e) {
      throw EFileFailure(InputDisplayName(Args[0]), "no stream \"" + Args[1] + "\" (" + e.what() + ")");
    }
    std::vector<uint8_t> buf(size_t{1} << 16);
    for (int64_t left = ole.Length(); left > 0;) {
      // The last block is cut to what is left: a stream of 150,000 bytes goes out as 65,536,
      // 65,536 and 18,928. An empty stream skips the loop.
      int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
      ole.ReadMem(buf.data(), n);
      WriteStdout(buf.data(), static_cast<size_t>(n));
      left -= n;
    }
    ole.Close();
  });
  FlushStdout();
  return 0;
}

// The input is read completely before the output is made, and the old document object stays open,
// since it is also what writes the new document.
int RunRestream(const std::vector<std::string>& Args) {
  const std::u16string inName = FileNameArg(Args[0]);
  const std::u16string outName = FileNameArg(Args[1]);
  // Checked before the input is opened, so that a problem with the folder shows up before any
  // reading. "-" names no folder and is left out.
  if (Args[1] != "-") CheckOutputFolder(Args[1]);
  auto in = OpenDocumentArg(Args[0]);
  // Declared before the document object so that the document is finished (or
  // abandoned) before a failed output file is deleted.
  std::optional<TOutputFile> out;
  // An optional, because the object is built inside the lambda below but is still needed after it
  // for writing.
  std::optional<TOle2File> ole;
  std::vector<uint8_t> workbook;
  AboutFile(InputDisplayName(Args[0]), [&] {
    ole.emplace(in.get());
    ole->SelectStream(msg::WorkbookStrName);
    // Length here is that of the selected stream, so the selection must come first. The bytes are
    // kept in memory until PrepareForWrite has turned the document to its output.
    workbook.resize(static_cast<size_t>(ole->Length()));
    ole->ReadMem(workbook.data(), static_cast<int64_t>(workbook.size()));
  });

  // Only now, with the input read and found sound, is the output touched.
  CheckNotSameFile(inName, outName);
  out.emplace(outName);
  ole->PrepareForWrite(&out->Stream(), msg::WorkbookStrName, {});
  ole->WriteMem(workbook.data(), static_cast<int64_t>(workbook.size()));
  // The document is closed first, so that whatever it still has to write is in the output before
  // Commit. An exception before Commit leaves the output uncommitted.
  ole->Close();
  out->Commit();
  return 0;
}

const TRegisterCommand streamsCommand{TCommand{
    "streams", "FILE", "list the streams of a compound document with their sizes",
    "Prints one line per stream of the compound document FILE, in directory\n"
    "order: its size in bytes, a tab, and its path (the names of the storages\n"
    "that hold it and its own name, joined by \"/\"). Control characters and\n"
    "backslashes in names are shown as \\xNN, code units that are no character\n"
    "as \\uNNNN, so that \"\\x05SummaryInformation\" is the property set stream.\n"
    "FILE \"-\" reads standard input.\n"
    "\n"
    "Example: rowvault streams book.xls\n",
    1, 1, RunStreams}};

// The two equal bounds are what allow RunCat to index Args[0] and Args[1] without a check of its
// own.
const TRegisterCommand catCommand{TCommand{
    "cat", "FILE STREAM", "write the bytes of one stream to standard output",
    "Writes the bytes of the stream named STREAM of the compound document FILE\n"
    "(\"-\": standard input) to standard output. STREAM is a single name, not a\n"
    "path; it is matched without regard to the case of A-Z, and the first entry\n"
    "of the directory with that name is taken. \\xNN and \\uNNNN in STREAM stand\n"
    "for that code unit, as `rowvault streams` shows them.\n"
    "\n"
    "Example: rowvault cat F.xls '\\x05SummaryInformation'\n",
    2, 2, RunCat}};

const TRegisterCommand restreamCommand{TCommand{
    "restream", "IN OUT", "rewrite a compound document around its Workbook stream",
    "Reads the \"Workbook\" stream of the compound document IN and writes a new\n"
    "document OUT in which every other stream and every directory entry is\n"
    "carried over unchanged and the workbook stream is written anew (a stream\n"
    "shorter than 4096 bytes is padded with zeros to 4096). IN is read in full\n"
    "before OUT is created; if anything fails, no OUT is left behind. OUT may\n"
    "not be IN. IN \"-\" reads standard input.\n"
    "\n"
    "Example: rowvault restream old.xls new.xls\n",
    2, 2, RunRestream}};

}  // namespace
}  // namespace rowvault::cli
