// Shared by the tests that ask an independent reader (xlrd, olefile) through a
// small Python script: writes the script into a folder and runs it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace rowvault::testpython {

struct TPythonRun {
  int Status = -1;  // pclose's status: 0 when the script succeeded
  std::string Out;  // what it wrote to standard output
};

// Writes Script as Dir/Name and runs it with the build's Python and Args
// (each quoted for the shell); standard error goes to the test's own.
inline TPythonRun RunPython(const std::filesystem::path& Dir, const std::string& Name, std::string_view Script,
                            const std::vector<std::string>& Args) {
  const std::filesystem::path script = Dir / Name;
  std::ofstream(script) << Script;
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      if (c == '\'') q.append("'\\''");
      else q.push_back(c);
    }
    return q + "'";
  };
  std::string cmd = quote(ROWVAULT_PYTHON) + " " + quote(script.string());
  for (const std::string& a : Args) cmd += " " + quote(a);
  TPythonRun r;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.Out.append(buf, n);
  r.Status = ::pclose(pipe);
  return r;
}

}  // namespace rowvault::testpython
