// Shared by the command-line tests: runs the rowvault tool in a scratch folder
// and collects its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/TestScratchDir.h"

namespace rowvault::clitest {

namespace fs = std::filesystem;

// A shell word that stands for s exactly.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q.append("'\\''");
    else q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

struct TCliResult {
  int Status = -1;  // the exit status, or 128 + the signal that ended the tool
  std::string Out;
  std::string Err;
};

// A fixture with its own scratch folder Dir, removed after the test.
class TCliTest : public TScratchDirTest {
protected:
  // Runs the tool with Input on its standard input; the scratch files it uses
  // for the three streams are gone again afterwards.
  TCliResult Run(const std::vector<std::string>& args, const std::string& Input = "") {
    const fs::path in = Dir / ".stdin", out = Dir / ".stdout", err = Dir / ".stderr";
    WriteFile(in, Input);
    std::string cmd = Quote(ROWVAULT_CLI);
    for (const std::string& a : args) cmd.append(" ").append(Quote(a));
    cmd.append(" <").append(Quote(in.string()));
    cmd.append(" >").append(Quote(out.string()));
    cmd.append(" 2>").append(Quote(err.string()));
    int raw = std::system(cmd.c_str());
    TCliResult r;
    r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.Out = ReadFile(out);
    r.Err = ReadFile(err);
    std::error_code ec;
    for (const fs::path& p : {in, out, err}) fs::remove(p, ec);
    return r;
  }
};

}  // namespace rowvault::clitest
