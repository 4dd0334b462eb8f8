// A progress line on standard error for long work, shown only when standard
// error is a terminal: nothing in the first half second, then a line rewritten
// at most four times a second and cleared at the end. Off, each update costs a
// test of one flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rowvault::cli {

class TProgressLine {
public:
  explicit TProgressLine(std::string aWhat);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  bool On() const { return FOn; }
  // Done of Total (Total 0: not known), in the unit Unit ("rows", or "bytes",
  // shown in MB).
  void Update(uint64_t Done, uint64_t Total, const char* Unit) {
    if (FOn) Show(Done, Total, Unit, false);
  }
  // A step that reports nothing while it runs; shown at once once the work has
  // taken a moment.
  void Step(const std::string& Text);
  // Clears the line.
  void Finish();

private:
  void Show(uint64_t Done, uint64_t Total, const char* Unit, bool Now);
  void Paint(const std::string& Line);
  std::string FWhat;
  bool FOn;
  bool FPainted = false;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FNext;
};

}  // namespace rowvault::cli
