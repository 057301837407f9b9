// Readable tables and JSON for boardsim's output.
#pragma once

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

// A progress bar on stderr for long work ("label [#####     ] 50%").
void Progress(const char* label, unsigned long long done, unsigned long long total);

}  // namespace boardsim
