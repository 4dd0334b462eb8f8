// The X11 clipboard on a display of its own (Xvfb), with xclip as the
// independent reader and writer; skipped, saying why, where Xvfb or xclip is
// missing. Without a display the operations fail with the catalogue's message.
#include "util/UQurClipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(ROWVAULT_HAVE_XCB)
#include <xcb/xcb.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "tests/TestScratchDir.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// A quote inside s closes the quoted string, adds an escaped quote and opens the string again, so
// a'b becomes 'a'\''b'. The shell takes everything else between single quotes literally, so paths
// may hold spaces or dollar signs.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q.append("'\\''");
    else q.push_back(c);
  }
  return q + "'";
}

// Standard output of a shell command.
std::string Output(const std::string& Command) {
  std::string out;
  FILE* pipe = ::popen(Command.c_str(), "r");
  // A command that can't be started gives the same empty text as one that prints nothing; the exit
  // status is dropped as well, so callers can judge by the text alone.
  if (pipe == nullptr) return out;
  char buf[65536];
  // Appending by count keeps zero bytes in the output.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TBytes ReadBytes(const std::filesystem::path& p) {
  // A file that can't be opened reads as an empty vector and shows up as a mismatch in the
  // comparison.
  std::ifstream in(p, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TBytes RandomBytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so a failed transfer can be repeated.
  std::mt19937 gen(7);
  TBytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// Gives the message of the Exception that f throws, or a marker text when f returns normally, so
// that one comparison catches both a missing failure and a wrong message. Exceptions of other
// types pass through to the test framework.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Each test process starts its own Xvfb: the clipboard belongs to a display,
// and tests running at the same time must not share one.
class X11ClipboardTest : public TScratchDirTest {
protected:
  // Runs once before the first test of the suite. It only records in Skip why the tests can't run;
  // SetUp then skips each test with that reason.
  static void SetUpTestSuite() {
#if !defined(ROWVAULT_HAVE_XCB)
    Skip = "built without xcb";
    return;
#endif
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      Skip = "Xvfb is not installed (Debian: xvfb)";
      return;
    }
    // The pipe carries the display number: with -displayfd Xvfb picks a free display itself and
    // writes its number and a newline to the given descriptor.
    int p[2];
    if (pipe(p) != 0) {
      Skip = "no pipe";
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      const int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      // The write end stays open across execl, because pipe sets no close-on-exec flag; the server
      // gets its number as an argument.
      const std::string fd = std::to_string(p[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
            static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test process, and the closed pipe tells the parent.
      _exit(127);
    }
    // With the parent's own copy of the write end still open, read would never see the end of the
    // pipe, and a server that died early would cost the whole timeout.
    close(p[1]);
    std::string number;
    for (;;) {
      pollfd w{p[0], POLLIN, 0};
      char c;
      // Waits up to 20 seconds for each byte; a timeout, an error or the end of the pipe ends the
      // loop. The bytes "99" and a newline give the display ":99".
      if (poll(&w, 1, 20000) != 1 || read(p[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number.push_back(c);
    }
    close(p[0]);
    if (number.empty()) {
      // After a failed fork pid is -1, and kill with -1 would signal every process that the user
      // may signal.
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
      Skip = "Xvfb did not start";
      return;
    }
    XPid = pid;
    const char* old = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv need not survive the setenv below. HadDisplay tells
    // an unset variable from an empty one.
    OldDisplay = old != nullptr ? old : "";
    HadDisplay = old != nullptr;
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  static void TearDownTestSuite() {
    // XPid stays -1 unless the server started; waitpid then collects the ended process, so that no
    // zombie is left.
    if (XPid > 0) {
      kill(XPid, SIGTERM);
      waitpid(XPid, nullptr, 0);
      XPid = -1;
    }
    if (HadDisplay) setenv("DISPLAY", OldDisplay.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the base class is not set up for a skipped test and the
    // test body does not run.
    if (!Skip.empty()) GTEST_SKIP() << Skip;
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (Debian: xclip)";
    TScratchDirTest::SetUp();
  }
  // xclip serving a file under Target, in the background (it forks itself).
  void XclipServe(const std::filesystem::path& File, const std::string& Target) {
    ASSERT_EQ(std::system(("xclip -selection clipboard -i -t " + Target + " " + Quote(File.string()) +
                           " </dev/null >/dev/null 2>&1")
                              .c_str()),
              0);
    // xclip returns before its background copy owns the clipboard.
    for (int i = 0; i < 500 && XclipOut("TARGETS").find(Target) == std::string::npos; ++i) usleep(10000);
    // The loop also ends after 500 pauses of 10 ms, five seconds plus the xclip calls, so the
    // target is checked once more here.
    ASSERT_NE(XclipOut("TARGETS").find(Target), std::string::npos);
  }
  std::string XclipOut(const std::string& Target) {
    return Output("xclip -selection clipboard -o -t " + Target + " 2>/dev/null");
  }
  static inline std::string Skip;
  static inline pid_t XPid = -1;
  static inline std::string OldDisplay;
  static inline bool HadDisplay = false;
};

TEST_F(X11ClipboardTest, XclipReadsTheTextAndTheDocument) {
  // Above the size that goes in INCR pieces.
  const TBytes doc = RandomBytes(600000);
  SystemClipboard().SetContent(u"a\tcaf\u00e9 \u2713\r\n", doc);
  EXPECT_EQ(XclipOut("UTF8_STRING"), "a\tcaf\xC3\xA9 \xE2\x9C\x93\r\n");
  // STRING is Latin-1: the accented letter is the single byte E9, and the check mark, which
  // Latin-1 lacks, becomes a question mark.
  EXPECT_EQ(XclipOut("STRING"), "a\tcaf\xE9 ?\r\n");
  const std::string targets = XclipOut("TARGETS");
  EXPECT_NE(targets.find("Biff8"), std::string::npos) << targets;
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  // Unlike Output, this checks the exit status of xclip too.
  ASSERT_EQ(std::system(("xclip -selection clipboard -o -t Biff8 > " + Quote((Dir / "doc").string())).c_str()), 0);
  EXPECT_EQ(ReadBytes(Dir / "doc"), doc);
  // And this process reads its own copy back through the display.
  TBytes back;
  ASSERT_TRUE(SystemClipboard().GetBiff8(back));
  EXPECT_EQ(back, doc);
  std::u16string text;
  ASSERT_TRUE(SystemClipboard().GetText(text));
  EXPECT_EQ(text, u"a\tcaf\u00e9 \u2713\r\n");
}

// An empty document means text alone: the form is not listed, and GetBiff8 returns false instead
// of handing out an empty document.
TEST_F(X11ClipboardTest, TextWithoutADocumentOffersNoBiff8) {
  SystemClipboard().SetContent(u"only text", {});
  EXPECT_EQ(XclipOut("TARGETS").find("Biff8"), std::string::npos);
  TBytes doc;
  EXPECT_FALSE(SystemClipboard().GetBiff8(doc));
}

TEST_F(X11ClipboardTest, WhatXclipCopiesIsRead) {
  // The temporary stream is destroyed at the end of the statement, so the file is written out and
  // closed before xclip opens it.
  std::ofstream(Dir / "text") << "x\ty \xC3\xBC\n2\t3\n";
  XclipServe(Dir / "text", "UTF8_STRING");
  // xclip gives its text for any form asked: only what TARGETS lists counts.
  std::u16string text;
  ASSERT_TRUE(SystemClipboard().GetText(text));
  EXPECT_EQ(text, u"x\ty \u00fc\n2\t3\n");
  TBytes none;
  EXPECT_FALSE(SystemClipboard().GetBiff8(none));

  // 3 << 20 is 3145728 bytes, so this is a large transfer in the reading direction, with xclip as
  // the sender.
  const TBytes doc = RandomBytes(3 << 20);
  std::ofstream(Dir / "doc", std::ios::binary).write(reinterpret_cast<const char*>(doc.data()),
                                                     static_cast<std::streamsize>(doc.size()));
  XclipServe(Dir / "doc", "Biff8");
  TBytes back;
  ASSERT_TRUE(SystemClipboard().GetBiff8(back));
  EXPECT_EQ(back, doc);
}

TEST_F(X11ClipboardTest, ACopierThatEndsAtOnceLeavesItsCopy) {
  const pid_t child = fork();
  // The child must not get back into the test framework, where it would run on as a second copy of
  // the tests. So it catches everything, reports failure as status 1 and leaves by _exit.
  if (child == 0) {
    int status = 0;
    try {
      SystemClipboard().SetContent(u"from a process that is gone", {1, 2, 3});
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // waitpid has confirmed that the copying process is gone, so the answer can't come from it.
  EXPECT_EQ(XclipOut("UTF8_STRING"), "from a process that is gone");
  TBytes doc;
  ASSERT_TRUE(SystemClipboard().GetBiff8(doc));
  EXPECT_EQ(doc, (TBytes{1, 2, 3}));
  // A new copy replaces it: the earlier server gives way.
  SystemClipboard().SetContent(u"second", {});
  EXPECT_EQ(XclipOut("UTF8_STRING"), "second");
}

TEST_F(X11ClipboardTest, ARangeGoesFromOneWorkbookToAnother) {
  TXLSAdapter adapter;
  TXLSFile a(&adapter);
  a.Connect();
  a.NewFile(1);
  a.SetCellValue(1, 1, TVariant(u"Name"));
  a.SetCellValue(1, 2, TVariant(42.0));
  a.SetCellValue(2, 1, TVariant(u"\u00c5sa"));
  a.CopyToClipboard(TXlsCellRange{1, 1, 2, 2});
  // Cells are parted by tabs and rows end in CR LF; the empty cell (2,2) still gets its tab, hence
  // the one at the end of the second row.
  EXPECT_EQ(XclipOut("UTF8_STRING"), "Name\t42\r\n\xC3\x85sa\t\r\n");
  TXLSFile b(&adapter);
  b.Connect();
  b.NewFile(1);
  // The range starts at (1,1) and lands at (3,3), so each cell moves by two rows and two columns:
  // the 42 of (1,2) arrives at (3,4).
  b.PasteFromClipboard(3, 3);
  EXPECT_EQ(b.GetCellValue(3, 3).AsText(), u"Name");
  EXPECT_EQ(b.GetCellValue(3, 4).AsDouble(), 42);
  EXPECT_EQ(b.GetCellValue(4, 3).AsText(), u"\u00c5sa");

  // Text from another program is read as tab-separated text.
  std::ofstream(Dir / "text") << "1\t2\n";
  XclipServe(Dir / "text", "UTF8_STRING");
  b.PasteFromClipboard(10, 1);
  EXPECT_EQ(b.GetCellValue(10, 2).AsDouble(), 2);
}

#if defined(ROWVAULT_HAVE_XCB)
TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersTimesOut) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  // The window is never shown; it exists because a selection needs a window as its owner.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  // The server handles the requests of a connection in order, so once this reply is here the
  // ownership is in force. Without the round trip GetText might run before the selection has an
  // owner.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // This connection reads no events, so the request is never answered.
  EXPECT_EQ(Failure([] {
              std::u16string text;
              SystemClipboard().GetText(text);
            }),
            "The clipboard did not answer in time");
  // Closing the connection destroys the window, and the selection is left without an owner.
  xcb_disconnect(c);
}
#endif

// No display: a clear failure, at once.
TEST(ClipboardWithoutDisplay, FailsWithAMessage) {
#if defined(ROWVAULT_HAVE_XCB)
  // This test stands outside the fixture, so it saves and changes DISPLAY itself.
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old != nullptr ? old : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(Failure([] { SystemClipboard().SetContent(u"x", {}); }),
            "The clipboard can't be reached: no X display (DISPLAY is not set)");
  // A display number that no server has.
  int n = 4711;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  const std::string display = ":" + std::to_string(n);
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(Failure([] {
              std::u16string text;
              SystemClipboard().GetText(text);
            }),
            "The clipboard can't be reached: the X display " + display + " can't be opened");
  EXPECT_EQ(Failure([] { SystemClipboard().SetContent(u"x", {1}); }),
            "The clipboard can't be reached: the X display " + display + " can't be opened");
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(1);
  // Pasting into a workbook passes on the clipboard's own message unchanged.
  EXPECT_EQ(Failure([&] { f.PasteFromClipboard(1, 1); }),
            "The clipboard can't be reached: the X display " + display + " can't be opened");
  // The value comes from the saved copy; old only tells whether the variable was set, since its
  // text may be gone after the changes above.
  if (old != nullptr) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
#else
  GTEST_SKIP() << "built without xcb";
#endif
}

}  // namespace
}  // namespace rowvault
