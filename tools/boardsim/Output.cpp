/*
 * Formats results as aligned tables or JSON text, draws a progress bar and loads files. A table
 * collects its rows first and measures them all when printed, because column widths depend on
 * every row. The JSON builder appends to one string, and its nesting stack together with the
 * after-key flag decides where commas go, so Begin and End calls must pair up. Files are mapped
 * when possible, with ReadWholeFile as the fallback.
 */
#include "tools/boardsim/Output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace boardsim {

namespace {
// Columns are counted in characters: UTF-8 continuation bytes take no room.
size_t Width(const std::string& text) {
  size_t n = 0;
  // Adds one for each byte that does not have the form 10xxxxxx: "°C" is three bytes but two
  // columns.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

void Table::Print(FILE* out) const {
  std::vector<size_t> width(headers_.size(), 0);
  // Headers fix the number of columns: cells beyond them are ignored, and shorter rows are filled
  // with empty cells.
  for (size_t i = 0; i < headers_.size(); ++i) width[i] = Width(headers_[i]);
  for (const auto& row : rows_)
    for (size_t i = 0; i < row.size() && i < width.size(); ++i) width[i] = std::max(width[i], Width(row[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < width.size(); ++i) {
      std::string cell = i < cells.size() ? cells[i] : "";
      text += cell;
      // The subtraction cannot wrap, because the width is the maximum over all the cells printed.
      // In a column 6 wide, "ab" gets 4 + 2 spaces; the last column gets none.
      if (i + 1 < width.size()) text += std::string(width[i] - Width(cell) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(out, "%s\n", text.c_str());
  };
  line(headers_);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& row : rows_) line(row);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20 and pass
  // through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Hex(unsigned long long value, int digits) {
  char buf[32];
  // digits is a minimum, not a limit: 0x1FF with two digits still prints as 0x1FF.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, value);
  return buf;
}

void Json::Separator() {
  // A value right after its key takes no comma; the key has already placed one if it was needed.
  // So two Num calls in an object give {"a":1,"b":2}.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ",";
    first_.back() = false;
  }
}
Json& Json::BeginObject() {
  // Called before the push, so the comma is settled at the parent's level and the new level starts
  // as empty.
  Separator();
  out_ += "{";
  first_.push_back(true);
  return *this;
}
Json& Json::EndObject() {
  out_ += "}";
  first_.pop_back();
  return *this;
}
Json& Json::BeginArray(const std::string& key) {
  // An empty key means an element of an enclosing array, or the top-level value.
  if (!key.empty()) Key(key);
  Separator();
  out_ += "[";
  first_.push_back(true);
  return *this;
}
Json& Json::EndArray() {
  out_ += "]";
  first_.pop_back();
  return *this;
}
Json& Json::Key(const std::string& key) {
  Separator();
  out_ += JsonString(key) + ":";
  after_key_ = true;
  return *this;
}
// The text goes in unescaped, so it must already be valid JSON. Str, Num and Bool all end here.
Json& Json::Raw(const std::string& key, const std::string& json) {
  if (!key.empty()) Key(key);
  Separator();
  out_ += json;
  return *this;
}
Json& Json::Str(const std::string& key, const std::string& value) { return Raw(key, JsonString(value)); }
Json& Json::Num(const std::string& key, long long value) { return Raw(key, std::to_string(value)); }
Json& Json::Bool(const std::string& key, bool value) { return Raw(key, value ? "true" : "false"); }

void Progress(const char* label, unsigned long long done, unsigned long long total) {
  const int width = 30;
  // A total of zero shows a full bar. Otherwise done must not exceed total, since width - filled
  // is used as a repeat count; 50 of 100 gives 15 marks and 50%.
  int filled = total ? static_cast<int>(done * width / total) : width;
  int percent = total ? static_cast<int>(done * 100 / total) : 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", label, std::string(filled, '#').c_str(),
               std::string(width - filled, ' ').c_str(), percent);
  if (done >= total) std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info = {};
  bool ok = fstat(fd, &info) == 0;
  out->clear();
  if (ok && S_ISREG(info.st_mode)) out->resize(static_cast<size_t>(info.st_size));
  // Read what the size promised, then on to the end (a file that grows, or
  // a pipe whose size is unknown, is still read whole).
  size_t filled = 0;
  uint8_t chunk[65536];
  while (ok) {
    // While the sized buffer has room, reads go straight into it; after that they go through chunk
    // and are appended. A 100-byte file normally takes one read into out and a second that returns
    // 0 and ends the loop.
    const bool into_out = filled < out->size();
    const ssize_t n = into_out ? read(fd, out->data() + filled, out->size() - filled) : read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!into_out) out->insert(out->end(), chunk, chunk + n);
    filled += static_cast<size_t>(n);
  }
  close(fd);
  // Trims the buffer when the file turned out shorter than its size promised, or when a read
  // failed partway.
  out->resize(filled);
  return ok;
}

InputFile::~InputFile() {
  if (mapped_) munmap(mapped_, mapped_size_);
}

bool InputFile::Open(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info = {};
  // mmap refuses a length of zero, so empty files take the read path, as do pipes and failed
  // mappings.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    void* at = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) {
      // The mapping stays valid after the descriptor is closed.
      close(fd);
      mapped_ = static_cast<uint8_t*>(at);
      mapped_size_ = static_cast<size_t>(info.st_size);
      return true;
    }
  }
  close(fd);
  return ReadWholeFile(path, &bytes_);
}

}  // namespace boardsim
