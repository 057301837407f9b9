/*
 * Keeps the text given to OutputDebugStringA in the shared state twice, as one running text and as
 * one entry per call, so a line written in several pieces can still be read back whole.
 */
#include "os/include/WinApi.h"
#include "sim/win32/Win32State.h"

namespace sim::win32 {

void DebugCapture::Append(const char* text) {
  calls_.emplace_back(text);
  text_ += text;
}

void DebugCapture::Clear() {
  text_.clear();
  calls_.clear();
}

std::vector<std::string> DebugCapture::Lines() const {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text_) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // "a\r\nb" gives "a" and "b"; text that ends in a line feed adds no empty last line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

const DebugCapture& DebugOutput() { return detail::Get().debug; }
void ClearDebugOutput() { detail::Get().debug.Clear(); }

}  // namespace sim::win32

extern "C" BOARD_EXPORT void WINAPI OutputDebugStringA(LPCSTR text) {
  // Windows shows nothing for a null string and does not fail.
  if (text) sim::win32::detail::Get().debug.Append(text);
}
