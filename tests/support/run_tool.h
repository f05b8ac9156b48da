// Runs a host tool of this build and captures what it prints.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct ToolRun {
  int status = -1;     // exit status, -1 if it did not exit normally
  std::string output;  // standard output, and standard error with it unless left out
};

enum class Stderr { Kept, LeftOut };

inline ToolRun run_tool(const std::string& command, Stderr stderr_output = Stderr::Kept) {
  ToolRun run;
  FILE* pipe = popen((command + (stderr_output == Stderr::Kept ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    run.output.append(chunk.data(), n);
  }
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

inline std::string host_tool(const char* name) { return std::string(VELMORA_HOST_BIN_DIR) + "/" + name; }

// A tool's output without the terminal's colour sequences (ESC [ ... letter),
// which Dire Wolf's tools print.
inline std::string without_colours(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !((raw[i] >= 'A' && raw[i] <= 'Z') || (raw[i] >= 'a' && raw[i] <= 'z'))) {
        ++i;
      }
      continue;
    }
    out += raw[i];
  }
  return out;
}
