// The command line of the signing tools (capsule, authvar): after the command
// word, options that take a value (listed by the tool), flags (any other
// "--word") and plain words.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace capsule {

struct Args {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;
  std::string Get(const std::string& name, const std::string& fallback = "") const {
    for (const auto& [k, v] : options)
      if (k == name) return v;
    return fallback;
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : options)
      if (k == name) out.push_back(v);
    return out;
  }
  bool Has(const std::string& name) const {
    for (const auto& f : flags)
      if (f == name) return true;
    return false;
  }
};

// Reads argv[2..]; false (with a message naming `tool`) when an option lacks its value.
inline bool ParseArgs(int argc, char** argv, const char* tool, std::initializer_list<const char*> value_options,
                      Args* args) {
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    bool takes_value = false;
    for (const char* name : value_options) takes_value = takes_value || word == name;
    if (takes_value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", tool, word.c_str());
        return false;
      }
      args->options.push_back({word, argv[++i]});
    } else if (word.rfind("--", 0) == 0) {
      args->flags.push_back(word);
    } else {
      args->words.push_back(word);
    }
  }
  return true;
}

}  // namespace capsule
