// The system clipboard with two formats: text, and "Biff8", a complete XLS
// compound document.
//
// Linux: the X11 CLIPBOARD selection through xcb. The copying process must answer
// every later request for the data, so SetContent starts a small server process
// of its own (detached, standard streams on /dev/null, no other descriptors) that
// owns the selection and serves it until another client takes the selection or
// the display goes away, the way xclip does; SetContent returns once the server
// owns the selection, so a short-lived copier leaves a usable clipboard. Text is
// offered as UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING (Latin-1),
// the document as "Biff8"; large data goes in INCR pieces.
// Windows: the Win32 clipboard, CF_UNICODETEXT and the registered format "Biff8".
//
// Where no display is reachable every operation fails with the catalogue's
// message; no operation waits longer than a few seconds for another program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rowvault {

// The name under which the document is registered.
inline constexpr char16_t ClipboardBiff8Name[] = u"Biff8";

class TClipboard {
public:
  virtual ~TClipboard() = default;
  // Clears the clipboard and puts Text on it, and Biff8 under "Biff8" when it
  // is not empty.
  virtual void SetContent(const std::u16string& Text, const std::vector<uint8_t>& Biff8) = 0;
  // The "Biff8" document; false when the clipboard holds none.
  virtual bool GetBiff8(std::vector<uint8_t>& Data) = 0;
  // The text; false when the clipboard holds none.
  virtual bool GetText(std::u16string& Text) = 0;
};

// The system clipboard (one object per process).
TClipboard& SystemClipboard();

// A clipboard of this process only, in memory: for hosts that keep their own,
// and for tests.
class TMemoryClipboard : public TClipboard {
public:
  void SetContent(const std::u16string& aText, const std::vector<uint8_t>& aBiff8) override {
    Text = aText;
    HasText = true;
    Biff8 = aBiff8;
  }
  bool GetBiff8(std::vector<uint8_t>& Data) override {
    Data = Biff8;
    return !Data.empty();
  }
  bool GetText(std::u16string& aText) override {
    aText = Text;
    return HasText;
  }
  std::u16string Text;
  bool HasText = false;  // false until something was copied
  std::vector<uint8_t> Biff8;
};

}  // namespace rowvault
