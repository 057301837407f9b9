// Readable tables and JSON for boardsim's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace boardsim {

// Column-aligned text table.
class Table {
 public:
  explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void Print(FILE* out = stdout) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

std::string JsonString(const std::string& text);  // quoted and escaped
std::string Hex(unsigned long long value, int digits = 8);  // "0x0000ABCD"

// Minimal JSON builder: objects and arrays written in order.
class Json {
 public:
  Json& BeginObject();
  Json& EndObject();
  Json& BeginArray(const std::string& key = "");
  Json& EndArray();
  Json& Key(const std::string& key);
  Json& Str(const std::string& key, const std::string& value);
  Json& Num(const std::string& key, long long value);
  Json& Bool(const std::string& key, bool value);
  Json& Raw(const std::string& key, const std::string& json);
  std::string Text() const { return out_; }
  void Print(FILE* out = stdout) const { std::fprintf(out, "%s\n", out_.c_str()); }

 private:
  void Separator();
  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The whole file in one read (sized from the file first); false when it
// cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

// A file's bytes for reading: a regular file is mapped whole (read-only,
// populated at once), anything else is read whole into memory.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool Open(const std::string& path);  // false when it cannot be opened or read
  const uint8_t* Data() const { return mapped_ ? mapped_ : bytes_.data(); }
  size_t Size() const { return mapped_ ? mapped_size_ : bytes_.size(); }

 private:
  uint8_t* mapped_ = nullptr;
  size_t mapped_size_ = 0;
  std::vector<uint8_t> bytes_;
};

// A progress bar on stderr for long work ("label [#####     ] 50%").
void Progress(const char* label, unsigned long long done, unsigned long long total);

}  // namespace boardsim
