/*
 * Reads and writes the system clipboard in one of three builds chosen at compile time: Win32, X11
 * through xcb, or a class whose operations all raise. On Windows a call opens the clipboard, moves
 * bytes through global memory blocks and closes it again. On X11 a read asks the selection's owner
 * to write the data into a property of its own window and collects it there, while a copy forks a
 * server process that answers such requests. A pipe carries that server's answer, "ok" or an error
 * text, back to the copier, whose wait ends when the pipe closes.
 */
#include "util/UQurClipboard.h"

#include <algorithm>
#include <cstring>

#include "util/UQurMessages.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(ROWVAULT_HAVE_XCB)
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#endif

namespace rowvault {

#if defined(_WIN32)

namespace {

// Open while it lives; another program may hold the clipboard for a moment.
class TOpenClipboard {
public:
  // Tries 100 times with 10 ms between, so about a second passes before it gives up. When it
  // raises, the destructor does not run, so CloseClipboard follows just an open that succeeded.
  TOpenClipboard() {
    for (int i = 0; i < 100; ++i) {
      if (OpenClipboard(nullptr)) return;
      Sleep(10);
    }
    RaiseMsg(msg::ErrNoClipboard, {std::u16string(u"another program keeps it open")});
  }
  ~TOpenClipboard() { CloseClipboard(); }
  TOpenClipboard(const TOpenClipboard&) = delete;
  TOpenClipboard& operator=(const TOpenClipboard&) = delete;
};

UINT Biff8Format() {
  const UINT format = RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(ClipboardBiff8Name));
  if (format == 0) RaiseMsg(msg::ErrNoClipboard, {std::u16string(u"the format \"Biff8\" can't be registered")});
  return format;
}

// The clipboard takes the memory over once SetClipboardData succeeds.
void Put(UINT Format, const void* Data, size_t Size) {
  // SetClipboardData wants a movable block. At least one byte is asked for, because a movable
  // block of size 0 is created discarded and can't be locked, which would be reported here as out
  // of memory.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, Size > 0 ? Size : 1);
  void* p = h != nullptr ? GlobalLock(h) : nullptr;
  if (p == nullptr) {
    if (h != nullptr) GlobalFree(h);
    RaiseMsg(msg::ErrNoClipboard, {std::u16string(u"out of memory")});
  }
  if (Size > 0) std::memcpy(p, Data, Size);
  GlobalUnlock(h);
  // Until this succeeds the block is ours and must be freed on failure; afterwards the system owns
  // it and it must not be freed here.
  if (SetClipboardData(Format, h) == nullptr) {
    GlobalFree(h);
    RaiseMsg(msg::ErrNoClipboard, {std::u16string(u"the data was refused")});
  }
}

// The bytes of Format on the clipboard; false when there are none.
bool Get(UINT Format, std::vector<uint8_t>& Data) {
  if (!IsClipboardFormatAvailable(Format)) return false;
  TOpenClipboard open;
  // The handle remains the clipboard's: it is not freed, and its bytes are copied while the
  // clipboard is still open, because it may become invalid after closing.
  HANDLE h = GetClipboardData(Format);
  if (h == nullptr) return false;
  const void* p = GlobalLock(h);
  if (p == nullptr) return false;
  const auto* b = static_cast<const uint8_t*>(p);
  Data.assign(b, b + GlobalSize(h));
  GlobalUnlock(h);
  return true;
}

class TWin32Clipboard : public TClipboard {
public:
  void SetContent(const std::u16string& Text, const std::vector<uint8_t>& Biff8) override {
    // The format is registered before the clipboard is opened and emptied, so a failure here
    // leaves the old contents in place.
    const UINT biff8 = Biff8Format();
    TOpenClipboard open;
    if (!EmptyClipboard()) RaiseMsg(msg::ErrNoClipboard, {std::u16string(u"it can't be emptied")});
    Put(CF_UNICODETEXT, Text.c_str(), (Text.size() + 1) * sizeof(char16_t));
    if (!Biff8.empty()) Put(biff8, Biff8.data(), Biff8.size());
  }
  bool GetBiff8(std::vector<uint8_t>& Data) override {
    // The memory block may be longer than the document; a compound document
    // ignores what follows its last sector.
    return Get(Biff8Format(), Data) && !Data.empty();
  }
  bool GetText(std::u16string& Text) override {
    std::vector<uint8_t> bytes;
    if (!Get(CF_UNICODETEXT, bytes)) return false;
    Text.clear();
    // Joins the low and high byte of each UTF-16 unit, so 41 00 gives "A". The text ends at the
    // first zero unit, since the block may be longer than the text; a single odd byte at the end
    // is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
      if (c == 0) break;
      Text.push_back(c);
    }
    return true;
  }
};

}  // namespace

TClipboard& SystemClipboard() {
  static TWin32Clipboard clipboard;
  return clipboard;
}

#elif defined(ROWVAULT_HAVE_XCB)

namespace {

// How long another program may take to answer one request.
constexpr int AnswerMs = 3000;
// Data above this size goes in INCR pieces of this size.
constexpr size_t IncrFrom = size_t{1} << 18;
// A block of exactly 262144 bytes already goes in pieces: four of 65536 and then an empty one that
// marks the end. One byte less goes in a single property change.
constexpr size_t IncrPiece = size_t{1} << 16;

[[noreturn]] void RaiseNoDisplay(const std::string& Why) { RaiseMsg(msg::ErrNoClipboard, {Utf8ToUtf16(Why)}); }

// A display on another host that does not answer would keep xcb_connect
// waiting for minutes: a TCP display is tried first with a time limit.
void CheckTcpDisplay(const std::string& Display) {
  // Names of local displays are not probed: ":0" and "unix:0" return early and are left to
  // xcb_connect, as is a text without a colon. A protocol prefix such as "tcp/" is cut off the
  // host.
  const size_t colon = Display.rfind(':');
  if (colon == std::string::npos) return;
  std::string host = Display.substr(0, colon);
  const size_t slash = host.find('/');
  if (slash != std::string::npos) {
    if (host.compare(0, slash, "unix") == 0) return;
    host = host.substr(slash + 1);
  }
  if (host.empty() || host == "unix") return;
  // atoi stops at the dot before the screen number, so "host:10.0" gives display 10 and port 6010,
  // by the X11 rule of 6000 plus the display.
  const int number = std::atoi(Display.c_str() + colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0 || found == nullptr)
    RaiseNoDisplay("the host of DISPLAY " + Display + " is unknown");
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Non-blocking, so connect can return with EINPROGRESS and poll sets the limit. The limit
    // holds for one address; a host with several silent ones takes AnswerMs for each.
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    bool reached = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!reached && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      // poll also reports the socket as ready when the connection was refused, so SO_ERROR has to
      // be read to tell a reached display from a failed attempt.
      reached = poll(&p, 1, AnswerMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    close(fd);
    if (reached) return;
  }
  RaiseNoDisplay("the display " + Display + " does not answer");
}

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
using TEvent = std::unique_ptr<xcb_generic_event_t, TFree>;

// One connection to the display with an invisible window of its own and the
// atoms of the clipboard.
class TXDisplay {
public:
  // Raises where no display is reachable.
  TXDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) RaiseNoDisplay("no X display (DISPLAY is not set)");
    CheckTcpDisplay(display);
    int screenNo = 0;
    // xcb_connect returns an object even when it fails, and that too needs xcb_disconnect. The
    // destructor does not run when a constructor raises, so each failing branch from here on
    // disconnects before raising.
    C = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(C)) {
      xcb_disconnect(C);
      RaiseNoDisplay(std::string("the X display ") + display + " can't be opened");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(C));
    for (int i = 0; i < screenNo && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0 || it.data == nullptr) {
      xcb_disconnect(C);
      RaiseNoDisplay(std::string("the X display ") + display + " has no such screen");
    }
    Window = xcb_generate_id(C);
    // Property changes must be selected for this window: Convert waits for them to see the next
    // INCR piece, and ServeCopy to learn the server's time.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      it.data->root_visual, XCB_CW_EVENT_MASK, &events);
    static constexpr const char* Names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "STRING", "TEXT",
                                            "text/plain;charset=utf-8", "text/plain", "Biff8", "INCR",
                                            "ROWVAULT_CLIPBOARD", "TIMESTAMP", "ATOM", "INTEGER"};
    xcb_intern_atom_cookie_t cookies[std::size(Names)];
    for (size_t i = 0; i < std::size(Names); ++i)
      cookies[i] = xcb_intern_atom(C, 0, static_cast<uint16_t>(std::strlen(Names[i])), Names[i]);
    // The order must match Names entry by entry. The static_assert catches a different count but
    // not two entries swapped.
    xcb_atom_t* atoms[] = {&Clipboard, &Targets, &Utf8, &String, &Text, &TextPlainUtf8, &TextPlain, &Biff8,
                           &Incr,      &Property, &Timestamp, &AtomType, &Integer};
    static_assert(std::size(atoms) == std::size(Names));
    bool ok = true;
    for (size_t i = 0; i < std::size(Names); ++i) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(C, cookies[i], nullptr);
      ok = ok && r != nullptr;
      *atoms[i] = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(r);
    }
    if (!ok) {
      xcb_disconnect(C);
      RaiseNoDisplay(std::string("the X display ") + display + " stopped answering");
    }
  }
  ~TXDisplay() { xcb_disconnect(C); }
  TXDisplay(const TXDisplay&) = delete;
  TXDisplay& operator=(const TXDisplay&) = delete;

  // The next event that Match takes, waiting at most Ms; others are dropped.
  // Null on time out or a lost connection.
  template <class F>
  TEvent WaitFor(int Ms, F&& Match) {
    xcb_flush(C);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    for (;;) {
      // Empties xcb's own queue before polling, since events already read from the socket would
      // not wake poll. An event that Match refuses is freed here and is gone for later waits.
      while (xcb_generic_event_t* e = xcb_poll_for_event(C)) {
        TEvent event(e);
        if (Match(event.get())) return event;
      }
      if (xcb_connection_has_error(C)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{xcb_get_file_descriptor(C), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  // The whole of Property of Window (then deleted) and its type.
  void ReadProperty(xcb_window_t Of, xcb_atom_t Prop, std::vector<uint8_t>& Data, xcb_atom_t& Type) {
    Data.clear();
    Type = XCB_ATOM_NONE;
    uint32_t offset = 0;  // in 32-bit units
    // Reads chunks of up to 1 << 22 units of four bytes, 16 MiB. While bytes_after is not zero the
    // chunk was full, so n divides by 4 and offset lands on the next unread byte.
    for (;;) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          C, xcb_get_property(C, 0, Of, Prop, XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 22), nullptr);
      if (r == nullptr) break;
      Type = r->type;
      const auto* v = static_cast<const uint8_t*>(xcb_get_property_value(r));
      const int n = xcb_get_property_value_length(r);
      if (n > 0) Data.insert(Data.end(), v, v + n);
      const uint32_t after = r->bytes_after;
      std::free(r);
      if (after == 0 || n <= 0) break;
      offset += static_cast<uint32_t>(n) / 4;
    }
    // The deletion is also a signal: an owner sending by INCR writes its next piece when it sees
    // the property go. So it must come after the last read.
    xcb_delete_property(C, Of, Prop);
    xcb_flush(C);
  }

  xcb_connection_t* C = nullptr;
  xcb_window_t Window = 0;
  xcb_atom_t Clipboard, Targets, Utf8, String, Text, TextPlainUtf8, TextPlain, Biff8, Incr, Property, Timestamp,
      AtomType, Integer;
};

// The top bit marks an event sent by a client through SendEvent, which is how a selection owner
// delivers its SelectionNotify; unmasked, it would not equal XCB_SELECTION_NOTIFY.
uint8_t ResponseType(const xcb_generic_event_t* e) { return e->response_type & 0x7F; }

// The clipboard converted to Target; false when nobody owns it or its owner has
// no such form.
bool Convert(TXDisplay& d, xcb_atom_t Target, std::vector<uint8_t>& Data) {
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(d.C, xcb_get_selection_owner(d.C, d.Clipboard), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  if (!owned) return false;
  xcb_delete_property(d.C, d.Window, d.Property);
  xcb_convert_selection(d.C, d.Window, d.Clipboard, Target, d.Property, XCB_CURRENT_TIME);
  TEvent e = d.WaitFor(AnswerMs, [&](const xcb_generic_event_t* e) {
    return ResponseType(e) == XCB_SELECTION_NOTIFY &&
           reinterpret_cast<const xcb_selection_notify_event_t*>(e)->requestor == d.Window;
  });
  if (!e) RaiseMsg(msg::ErrClipboardTimeout);
  if (reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_ATOM_NONE) return false;
  xcb_atom_t type;
  d.ReadProperty(d.Window, d.Property, Data, type);
  // ReadProperty has already deleted the INCR value, and that deletion starts the transfer. The
  // notice of that first value came before the selection notice and was dropped by the wait above,
  // so the loop below does not take it for a piece.
  if (type != d.Incr) return true;
  // In pieces: each new value of the property is the next one, an empty one the end.
  Data.clear();
  std::vector<uint8_t> piece;
  for (;;) {
    // The time limit starts anew with each piece, so a large document may take longer in all than
    // AnswerMs.
    TEvent p = d.WaitFor(AnswerMs, [&](const xcb_generic_event_t* e) {
      if (ResponseType(e) != XCB_PROPERTY_NOTIFY) return false;
      const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      return n->window == d.Window && n->atom == d.Property && n->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!p) RaiseMsg(msg::ErrClipboardTimeout);
    d.ReadProperty(d.Window, d.Property, piece, type);
    if (piece.empty()) return true;
    Data.insert(Data.end(), piece.begin(), piece.end());
  }
}

// --- The server of a copy ------------------------------------------------------

struct TServed {
  std::string Utf8;
  std::string Latin1;
  std::vector<uint8_t> Biff8;
};

// One INCR transfer under way, found again by Requestor and Property. Data points into TServed and
// is no copy, so the served data must outlive the transfer; Pos runs from 0 to Size.
struct TTransfer {
  xcb_window_t Requestor;
  xcb_atom_t Property;
  xcb_atom_t Type;
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
};

class TServer {
public:
  TServer(TXDisplay& d, const TServed& s, xcb_timestamp_t time) : D(d), S(s), Time(time) {}

  // Until another client owns the clipboard or the display goes away.
  void Run() {
    while (xcb_generic_event_t* raw = xcb_wait_for_event(D.C)) {
      TEvent e(raw);
      switch (ResponseType(e.get())) {
        case XCB_SELECTION_CLEAR:
          if (reinterpret_cast<const xcb_selection_clear_event_t*>(e.get())->selection == D.Clipboard) return;
          break;
        case XCB_SELECTION_REQUEST: Answer(*reinterpret_cast<const xcb_selection_request_event_t*>(e.get())); break;
        case XCB_PROPERTY_NOTIFY: NextPiece(*reinterpret_cast<const xcb_property_notify_event_t*>(e.get())); break;
        default: break;  // errors about windows that went away, and the like
      }
      xcb_flush(D.C);
    }
  }

private:
  void Answer(const xcb_selection_request_event_t& r) {
    const xcb_atom_t prop = r.property != XCB_ATOM_NONE ? r.property : r.target;  // an obsolete requestor
    bool ok = r.selection == D.Clipboard;
    const xcb_atom_t t = r.target;
    if (!ok) {
    } else if (t == D.Targets) {
      // The document is listed under the same condition as the branch below that serves it;
      // GetBiff8 uses this list to decide whether to ask.
      std::vector<xcb_atom_t> targets{D.Targets, D.Timestamp, D.Utf8, D.TextPlainUtf8, D.Text, D.String, D.TextPlain};
      if (!S.Biff8.empty()) targets.push_back(D.Biff8);
      xcb_change_property(D.C, XCB_PROP_MODE_REPLACE, r.requestor, prop, D.AtomType, 32,
                          static_cast<uint32_t>(targets.size()), targets.data());
    } else if (t == D.Timestamp) {
      xcb_change_property(D.C, XCB_PROP_MODE_REPLACE, r.requestor, prop, D.Integer, 32, 1, &Time);
    } else if (t == D.Utf8 || t == D.TextPlainUtf8 || t == D.Text) {
      // TEXT leaves the encoding to the owner, so the reply must name the real one, UTF8_STRING;
      // the two other targets are answered with their own type.
      Put(r.requestor, prop, t == D.Text ? D.Utf8 : t, reinterpret_cast<const uint8_t*>(S.Utf8.data()), S.Utf8.size());
    } else if (t == D.String || t == D.TextPlain) {
      Put(r.requestor, prop, t, reinterpret_cast<const uint8_t*>(S.Latin1.data()), S.Latin1.size());
    } else if (t == D.Biff8 && !S.Biff8.empty()) {
      Put(r.requestor, prop, D.Biff8, S.Biff8.data(), S.Biff8.size());
    } else {
      ok = false;
    }
    // The notice goes out after the property is written, and on refusal too, then with property
    // NONE. Without it the requestor would wait until its own time limit.
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = ok ? prop : xcb_atom_t{XCB_ATOM_NONE};
    // Events go out as 32 bytes.
    char event[32] = {};
    std::memcpy(event, &n, std::min(sizeof n, sizeof event));
    xcb_send_event(D.C, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
  }

  void Put(xcb_window_t To, xcb_atom_t Prop, xcb_atom_t Type, const uint8_t* Data, size_t Size) {
    if (Size < IncrFrom) {
      xcb_change_property(D.C, XCB_PROP_MODE_REPLACE, To, Prop, Type, 8, static_cast<uint32_t>(Size), Data);
      return;
    }
    // Each deletion of the property by the requestor asks for the next piece.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // This must precede the INCR value, or the first deletion could go unreported. Event masks are
    // kept per client, so the requestor's own is untouched.
    xcb_change_window_attributes(D.C, To, XCB_CW_EVENT_MASK, &events);
    const auto size = static_cast<uint32_t>(std::min<size_t>(Size, UINT32_MAX));
    xcb_change_property(D.C, XCB_PROP_MODE_REPLACE, To, Prop, D.Incr, 32, 1, &size);
    FTransfers.push_back({To, Prop, Type, Data, Size, 0});
  }

  void NextPiece(const xcb_property_notify_event_t& e) {
    if (e.state != XCB_PROPERTY_DELETE) return;
    for (size_t i = 0; i < FTransfers.size(); ++i) {
      TTransfer& t = FTransfers[i];
      if (t.Requestor != e.window || t.Property != e.atom) continue;
      // For 300000 bytes this gives four pieces of 65536, one of 37856 and then n = 0. The
      // zero-length write tells the requestor that the data is complete, and the transfer is
      // dropped after it.
      const size_t n = std::min(IncrPiece, t.Size - t.Pos);
      xcb_change_property(D.C, XCB_PROP_MODE_REPLACE, t.Requestor, t.Property, t.Type, 8, static_cast<uint32_t>(n),
                          t.Data + t.Pos);
      t.Pos += n;
      if (n == 0) FTransfers.erase(FTransfers.begin() + static_cast<std::ptrdiff_t>(i));  // the empty end piece went
      return;
    }
  }

  TXDisplay& D;
  const TServed& S;
  xcb_timestamp_t Time;
  std::vector<TTransfer> FTransfers;
};

void WriteAll(int Fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(Fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The server process: its own connection, then ownership of the clipboard, then
// "ok" (or the failure's text) on Ready, then serving. Never returns.
[[noreturn]] void ServeCopy(int Ready, const TServed& S) {
  // It may outlive its parent: it keeps none of the parent's files open (a pipe
  // held open here would keep a reader of the parent's output waiting).
  const int nul = open("/dev/null", O_RDWR);
  // F_DUPFD with 3 gives a copy numbered 3 or above, so redirecting 0 to 2 can't overwrite the
  // pipe even if Ready itself was one of them.
  int keep = fcntl(Ready, F_DUPFD, 3);
  if (nul >= 0)
    for (int fd = 0; fd <= 2; ++fd) dup2(nul, fd);
  // With the pipe moved to exactly 3, everything from 4 up can be closed in one range, earlier
  // copies of the pipe included. The loop is the fallback when close_range fails.
  if (keep != 3 && keep >= 0) {
    dup2(keep, 3);
    keep = 3;
  }
  if (close_range(4, ~0U, 0) != 0)
    for (int fd = 4; fd < 65536; ++fd) close(fd);
  if (keep < 0) _exit(1);
  // No exception may leave this function: the process is a copy of the caller and would go on
  // running the caller's code. _exit ends it without flushing the caller's stdio buffers a second
  // time.
  try {
    TXDisplay d;
    // Owning a selection needs a server time: that of a change to our own window.
    xcb_change_property(d.C, XCB_PROP_MODE_APPEND, d.Window, d.Property, XCB_ATOM_STRING, 8, 0, nullptr);
    // Appending zero bytes changes no data but still brings a PropertyNotify that carries the
    // server's time.
    TEvent e = d.WaitFor(AnswerMs, [&](const xcb_generic_event_t* e) {
      return ResponseType(e) == XCB_PROPERTY_NOTIFY &&
             reinterpret_cast<const xcb_property_notify_event_t*>(e)->window == d.Window;
    });
    if (!e) RaiseMsg(msg::ErrClipboardTimeout);
    const xcb_timestamp_t time = reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time;
    xcb_set_selection_owner(d.C, d.Window, d.Clipboard, time);
    // Setting the owner has no reply, and the server ignores it when the time is older than the
    // last change, so ownership is confirmed by asking.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(d.C, xcb_get_selection_owner(d.C, d.Clipboard), nullptr);
    const bool owned = owner != nullptr && owner->owner == d.Window;
    std::free(owner);
    if (!owned) RaiseNoDisplay("another program took it at once");
    WriteAll(keep, "ok");
    // SetContent reads until end of file, so the pipe must be closed here; kept open, "ok" would
    // arrive but the copy would still end in a time out.
    close(keep);
    TServer server(d, S, time);
    server.Run();
  } catch (const std::exception& ex) {
    WriteAll(keep, ex.what());
    _exit(1);
  }
  _exit(0);
}

class TX11Clipboard : public TClipboard {
public:
  void SetContent(const std::u16string& Text, const std::vector<uint8_t>& Biff8) override {
    TServed served{Utf16ToUtf8(Text), {}, Biff8};
    served.Latin1.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
      const char16_t c = Text[i];
      served.Latin1.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000) ++i;
    }
    // Nothing to do without a display; this also gives the message here.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == 0)
      RaiseNoDisplay("no X display (DISPLAY is not set)");
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) RaiseNoDisplay("no pipe to a clipboard server");
    // Started twice removed, so that it is nobody's child to wait for once its
    // parent ends.
    const pid_t first = fork();
    if (first == 0) {
      close(ready[0]);
      setsid();
      const pid_t server = fork();
      if (server == 0) ServeCopy(ready[1], served);
      _exit(server < 0 ? 1 : 0);
    }
    // Without closing this copy of the write end, read would not reach end of file after the
    // server closes its own.
    close(ready[1]);
    if (first < 0) {
      close(ready[0]);
      RaiseNoDisplay("no clipboard server could be started");
    }
    int status = 0;
    // The first child exits right after its own fork, so this wait is short and leaves no zombie.
    // Its status is not looked at: a failed second fork shows as an empty answer.
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    std::string answer;
    char buffer[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * AnswerMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{ready[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
        close(ready[0]);
        RaiseMsg(msg::ErrClipboardTimeout);
      }
      const ssize_t n = read(ready[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (answer == "ok") return;
    if (answer.empty()) RaiseNoDisplay("the clipboard server ended at once");
    // The server's failure carries the catalogue's message already.
    throw Exception(Utf8ToUtf16(answer));
  }

  bool GetBiff8(std::vector<uint8_t>& Data) override {
    TXDisplay d;
    // Some owners (xclip) answer every form with the same data: the document is
    // asked for only when the owner lists it, or lists nothing.
    std::vector<uint8_t> targets;
    if (Convert(d, d.Targets, targets)) {
      bool listed = false;
      for (size_t i = 0; i + sizeof(xcb_atom_t) <= targets.size() && !listed; i += sizeof(xcb_atom_t)) {
        xcb_atom_t a;
        std::memcpy(&a, targets.data() + i, sizeof a);
        listed = a == d.Biff8;
      }
      if (!listed) return false;
    }
    return Convert(d, d.Biff8, Data) && !Data.empty();
  }

  bool GetText(std::u16string& Text) override {
    TXDisplay d;
    std::vector<uint8_t> data;
    // The UTF-8 forms come first, as they can hold all of Unicode; STRING is the last resort. Each
    // of its bytes becomes one UTF-16 unit, which works because Latin-1 codes equal the first 256
    // code points.
    if (Convert(d, d.Utf8, data) || Convert(d, d.TextPlainUtf8, data)) {
      Text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      return true;
    }
    if (!Convert(d, d.String, data)) return false;
    Text.assign(data.begin(), data.end());  // Latin-1
    return true;
  }
};

}  // namespace

TClipboard& SystemClipboard() {
  static TX11Clipboard clipboard;
  return clipboard;
}

#else

namespace {
class TNoClipboard : public TClipboard {
public:
  // Being noreturn, it lets the bool methods below end without a return value.
  [[noreturn]] static void Fail() { RaiseMsg(msg::ErrNoClipboard, {std::u16string(u"built without X11 support")}); }
  void SetContent(const std::u16string&, const std::vector<uint8_t>&) override { Fail(); }
  bool GetBiff8(std::vector<uint8_t>&) override { Fail(); }
  bool GetText(std::u16string&) override { Fail(); }
};
}  // namespace

TClipboard& SystemClipboard() {
  static TNoClipboard clipboard;
  return clipboard;
}

#endif

}  // namespace rowvault
