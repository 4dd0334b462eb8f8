// The Windows clipboard between two processes, run under wine by run.sh:
//   clipboard_host copy           a workbook's range B2:C3 to the clipboard
//   clipboard_host paste OUT.xls  the clipboard pasted at D5 of a new workbook,
//                                 saved as OUT.xls; the clipboard's text
//                                 printed as UTF-8 (a line per row)
//   clipboard_host paste-text OUT.xls
//                                 the same after the "Biff8" form was dropped,
//                                 so that the text is what is pasted
// Exit status 0 when it worked, 1 with the engine's message otherwise.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "adapter/XLSAdapter.h"
#include "util/UQurClipboard.h"
#include "util/UQurMessages.h"

using namespace rowvault;

namespace {

int Copy() {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(1);
  f.SetCellValue(1, 1, TVariant(u"outside"));
  f.SetCellValue(2, 2, TVariant(u"Name"));
  TQurFormat bold = f.GetFormatList(15);
  bold.Font.Style.Include(flsBold);
  bold.Format = u"0.00";
  f.SetCellValueX(2, 3, TXlsCellValue{TVariant(42.5), f.AddFormat(bold), false});
  f.SetCellValue(3, 2, TVariant(u"\u00c5sa \u0416"));
  f.SetCellValue(3, 3, TVariant(true));
  f.CopyToClipboard(TXlsCellRange{2, 2, 3, 3});
  return 0;
}

int Paste(const std::u16string& Out, bool TextOnly) {
  if (TextOnly) {
    // Only the text stays.
    std::u16string text;
    if (!SystemClipboard().GetText(text)) return 1;
    SystemClipboard().SetContent(text, {});
  }
  std::u16string text;
  // The text as it is: no CR added before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  if (SystemClipboard().GetText(text)) std::fputs(Utf16ToUtf8(text).c_str(), stdout);
  TXLSAdapter adapter;
  adapter.AllowOverwritingFiles = true;
  TXLSFile f(&adapter, true);
  f.Connect();
  f.NewFile(1);
  f.PasteFromClipboard(5, 4);
  f.SaveAsXls(Out, nullptr);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    const std::u16string command = argc > 1 ? reinterpret_cast<const char16_t*>(argv[1]) : u"";
    if (command == u"copy" && argc == 2) return Copy();
    if ((command == u"paste" || command == u"paste-text") && argc == 3)
      return Paste(reinterpret_cast<const char16_t*>(argv[2]), command == u"paste-text");
    std::fputs("usage: clipboard_host copy | paste OUT.xls | paste-text OUT.xls\n", stderr);
    return 2;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
