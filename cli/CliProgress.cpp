/*
 * Draws one status line on standard error and limits how often it is redrawn. Counted updates wait
 * for FNext, which moves on with each redraw, while named steps wait only for the first half
 * second. FPainted tells whether a line is on the screen, so clearing writes nothing when none was
 * shown.
 */
#include "cli/CliProgress.h"

#include <cstdio>

#include "util/UQurStreams.h"

namespace rowvault::cli {

namespace {
constexpr auto FirstAfter = std::chrono::milliseconds(500);
constexpr auto Every = std::chrono::milliseconds(250);
}  // namespace

// FStart is declared before FNext and so is set first, which FNext's initializer relies on.
TProgressLine::TProgressLine(std::string aWhat)
    : FWhat(std::move(aWhat)), FOn(StdErrIsTerminal()), FStart(std::chrono::steady_clock::now()),
      FNext(FStart + FirstAfter) {}

TProgressLine::~TProgressLine() { Finish(); }

void TProgressLine::Show(uint64_t Done, uint64_t Total, const char* Unit, bool Now) {
  const auto now = std::chrono::steady_clock::now();
  if (!Now && now < FNext) return;
  FNext = now + Every;
  char text[160];
  const bool bytes = std::string_view(Unit) == "bytes";
  auto amount = [&](uint64_t n, char* out, size_t size) {
    // A megabyte is 1,000,000 bytes here: 2,500,000 gives "2.5 MB".
    if (bytes) std::snprintf(out, size, "%.1f MB", static_cast<double>(n) / 1e6);
    else std::snprintf(out, size, "%llu %s", static_cast<unsigned long long>(n), Unit);
  };
  char done[48];
  amount(Done, done, sizeof done);
  if (Total > 0) {
    char total[48];
    amount(Total, total, sizeof total);
    // The percentage is cut, not rounded: 2 of 3 gives 66%. A Done beyond Total shows as 100%.
    std::snprintf(text, sizeof text, "%s: %s of %s (%u%%)", FWhat.c_str(), done, total,
                  static_cast<unsigned>(Done >= Total ? 100 : Done * 100 / Total));
  } else {
    std::snprintf(text, sizeof text, "%s: %s", FWhat.c_str(), done);
  }
  Paint(text);
}

void TProgressLine::Step(const std::string& Text) {
  if (!FOn) return;
  const auto now = std::chrono::steady_clock::now();
  // Once a line is showing, a new step replaces it without waiting for FNext.
  if (!FPainted && now < FStart + FirstAfter) return;
  FNext = now + Every;
  Paint(FWhat + ": " + Text);
}

void TProgressLine::Paint(const std::string& Line) {
  // Back to the start of the line, the text, the rest of the line erased.
  std::fprintf(stderr, "\r%s\x1b[K", Line.c_str());
  std::fflush(stderr);
  FPainted = true;
}

void TProgressLine::Finish() {
  // Makes a second call harmless, such as the destructor's after an explicit Finish.
  if (!FPainted) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  FPainted = false;
}

}  // namespace rowvault::cli
