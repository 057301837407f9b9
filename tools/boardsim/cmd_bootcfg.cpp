// boardsim bootcfg: boot configuration through the "RAMA" mailbox, as an
// ACPI method drives it: the request is written into the buffer whose
// address the DSDT object "RAMA" holds, then software SMI 0xDA.
//
//   bootcfg [--json]                      the boot order with each option's description
//   bootcfg order XXXX,YYYY,...           a new boot order (options already in it)
//   bootcfg item get NAME [--json]        a setup item by name
//   bootcfg item set NAME VALUE [--default] [--json]
//                                         write it (with --default also its stored
//                                         default), then read it back
//   bootcfg defaults [--json]             load the stored defaults
//   bootcfg groups [--json]               the legacy boot groups and their devices
//   bootcfg groups KEY XXXX,YYYY,...      a new device order for the group of option KEY
//   bootcfg fan [F] [--json]              fan F (0-3) or every fan
//   bootcfg fan F set CONTROL VALUE PROFILE [SOURCE]
//                                         a fan's control type, step value, profile and
//                                         (fans 1-3) temperature source
//   bootcfg fastboot on|off
// --flash FILE keeps the board's flash (and so the variable store) in FILE.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/acpi/RamaMethod.h"
#include "sim/board/Board.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

using Bytes = std::vector<uint8_t>;

class Mailbox {
 public:
  explicit Mailbox(const Args& args) : board_(BoardOptionsFrom(args)), method_(board_.machine(), board_.acpi().dsdt) {
    StartPlatformModules(board_);
    method_.Refresh();  // the service fills "RAMA" in at its start-up
  }
  bool Ready() const { return method_.Ready(); }

  // One request: Command, Parameter and the input from 18; the 256 bytes after the SMI.
  Bytes Send(uint32_t command, uint16_t parameter, const Bytes& input = {}) {
    return method_.Call(command, parameter, input);
  }

 private:
  sim::Board board_;
  sim::acpi::RamaMethod method_;
};

uint32_t Word(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint32_t Status(const Bytes& b) { return Word(b, 128); }
std::string StatusOf(uint32_t status) {
  return StatusText(status == 0 ? EFI_SUCCESS : (0x8000000000000000ull | status));
}
std::string Text(const Bytes& b, size_t at, size_t length) {
  std::string out;
  for (size_t i = 0; i + 1 < length && at + i + 1 < b.size(); i += 2) {
    const uint16_t c = static_cast<uint16_t>(b[at + i] | (b[at + i + 1] << 8));
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}
Bytes Ucs2(const std::string& text) {
  Bytes out;
  for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  return out;
}
Bytes TextItem(const std::string& text) {
  Bytes out = {static_cast<uint8_t>(text.size() * 2), 0};
  const Bytes t = Ucs2(text);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

int Fail(const char* what, uint32_t status, bool json) {
  if (json) {
    Json j;
    j.BeginObject().Str("error", what).Str("status", StatusOf(status)).EndObject().Print();
  } else {
    std::fprintf(stderr, "boardsim: %s: %s\n", what, StatusOf(status).c_str());
  }
  return 1;
}

int ShowOrder(Mailbox& box, bool json) {
  const Bytes order = box.Send(0x80000001, 0);
  if (Status(order) != 0) return Fail("boot order not read", Status(order), json);
  const uint32_t count = Word(order, 4);
  Json j;
  if (json) j.BeginObject().BeginArray("boot_order");
  Table table({"option", "description"});
  for (uint32_t i = 0; i < count; ++i) {
    const std::string number = Text(order, 134 + 8 * i, 8);
    const Bytes description = box.Send(0x80000003, static_cast<uint16_t>(std::strtoul(number.c_str(), nullptr, 16)));
    const std::string text = Status(description) == 0 ? Text(description, 134, description[132]) : "";
    if (json)
      j.BeginObject().Str("option", number).Str("description", text).EndObject();
    else
      table.Row({"Boot" + number, text.empty() ? "-" : text});
  }
  if (json) {
    j.EndArray().EndObject().Print();
  } else {
    table.Print();
  }
  return 0;
}

// "1,a,0003" as the "%04X" texts of the requests; false (and a message) for
// an entry that is not a number of up to four hexadecimal digits.
bool HexTexts(const std::string& list, const char* what, Bytes* input) {
  for (size_t at = 0; at < list.size();) {
    const size_t comma = list.find(',', at);
    std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item.size() > 4 || item.empty() || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      std::fprintf(stderr, "boardsim: '%s' is not %s\n", item.c_str(), what);
      return false;
    }
    item = std::string(4 - item.size(), '0') + item;
    for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Bytes text = Ucs2(item);
    input->insert(input->end(), text.begin(), text.end());
    at = comma == std::string::npos ? list.size() : comma + 1;
  }
  return !input->empty();
}

int SetOrder(Mailbox& box, const std::string& list, bool json) {
  Bytes input;
  if (!HexTexts(list, "a boot option number", &input)) return 2;
  const Bytes answer = box.Send(0x80000002, static_cast<uint16_t>(input.size()), input);
  if (Status(answer) != 0) return Fail("boot order not changed", Status(answer), json);
  return ShowOrder(box, json);
}

int Item(Mailbox& box, const std::vector<std::string>& words, bool json, bool with_default) {
  if (words.size() < 3 || (words[1] == "set" && words.size() < 4) || (words[1] != "get" && words[1] != "set") ||
      (with_default && words[1] != "set")) {
    std::fprintf(stderr, "usage: boardsim bootcfg item get NAME | item set NAME VALUE [--default]\n");
    return 2;
  }
  const std::string& name = words[2];
  Bytes input = Ucs2(name);
  if (words[1] == "set") {
    char* end = nullptr;
    const unsigned long value = std::strtoul(words[3].c_str(), &end, 0);
    if (end == words[3].c_str() || *end != 0 || value > 0xFFFFFFFFul) {
      std::fprintf(stderr, "boardsim: '%s' is not a value\n", words[3].c_str());
      return 2;
    }
    input.resize(((18 + input.size() + 3) & ~size_t{3}) - 18, 0);
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(value >> (8 * i)));
    // 0x8000000D also rewrites the item's bytes in the defaults stored in flash.
    const Bytes answer = box.Send(with_default ? 0x8000000D : 0x80000016, static_cast<uint16_t>(name.size() * 2), input);
    if (Status(answer) != 0)
      return Fail(("item " + name + (with_default ? " and its default" : "") + " not written").c_str(), Status(answer), json);
    input = Ucs2(name);
  }
  const Bytes answer = box.Send(0x80000015, static_cast<uint16_t>(name.size() * 2), input);
  if (Status(answer) != 0) return Fail(("item " + name + " not read").c_str(), Status(answer), json);
  const uint32_t value = Word(answer, 132);
  if (json) {
    Json j;
    j.BeginObject().Str("item", name).Num("value", value);
    if (with_default) j.Num("default", value);
    j.EndObject().Print();
  } else {
    std::printf("%s = %u (%s)%s\n", name.c_str(), value, Hex(value).c_str(), with_default ? ", stored as its default" : "");
  }
  return 0;
}

int Defaults(Mailbox& box, bool json) {
  const Bytes answer = box.Send(0x8000000B, 0);
  if (Status(answer) != 0) return Fail("defaults not loaded", Status(answer), json);
  if (json) {
    Json j;
    j.BeginObject().Str("defaults", "loaded").Str("status", StatusOf(0)).EndObject().Print();
    return 0;
  }
  std::printf("defaults loaded (the passwords are kept)\n");
  return ShowOrder(box, false);
}

// The legacy groups: the options of the boot order that stand for a group
// (0x80000007), each with its devices (0x80000008) and their names (0x80000006).
int ShowGroups(Mailbox& box, bool json) {
  const Bytes order = box.Send(0x80000001, 0);
  if (Status(order) != 0) return Fail("boot order not read", Status(order), json);
  Json j;
  if (json) j.BeginObject().BeginArray("groups");
  Table table({"group", "description", "devices"});
  for (uint32_t i = 0; i < Word(order, 4); ++i) {
    const std::string number = Text(order, 134 + 8 * i, 8);
    const uint16_t key = static_cast<uint16_t>(std::strtoul(number.c_str(), nullptr, 16));
    const Bytes present = box.Send(0x80000007, key);
    if (Status(present) != 0 || (Word(present, 134) & 0xFFFF) != 0xFFFF) continue;
    const Bytes description = box.Send(0x80000003, key);
    const std::string text = Status(description) == 0 ? Text(description, 134, description[132]) : "";
    const Bytes devices = box.Send(0x80000008, key);
    if (Status(devices) != 0) return Fail("group devices not read", Status(devices), json);
    if (json) j.BeginObject().Str("group", number).Str("description", text).BeginArray("devices");
    std::string list;
    for (size_t at = 134; at + 8 <= 134u + devices[132] && at + 8 <= devices.size(); at += 8) {
      const std::string index = Text(devices, at, 8);
      const Bytes name = box.Send(0x80000006, static_cast<uint16_t>(std::strtoul(index.c_str(), nullptr, 16)));
      const std::string device = Status(name) == 0 ? Text(name, 134, name[132]) : "?";
      if (json)
        j.BeginObject().Str("device", index).Str("name", device).EndObject();
      else
        list += (list.empty() ? "" : ", ") + index + " " + device;
    }
    if (json)
      j.EndArray().EndObject();
    else
      table.Row({"Boot" + number, text.empty() ? "-" : text, list});
  }
  if (json)
    j.EndArray().EndObject().Print();
  else
    table.Print();
  return 0;
}

// A group's new device order (0x80000009): the text length at 18, the texts from 20.
int SetGroup(Mailbox& box, const std::string& key_text, const std::string& list, bool json) {
  Bytes key_texts, texts;
  if (!HexTexts(key_text, "a boot option number", &key_texts) || key_texts.size() != 8 ||
      !HexTexts(list, "a device index", &texts))
    return 2;
  const uint16_t key = static_cast<uint16_t>(std::strtoul(key_text.c_str(), nullptr, 16));
  Bytes input(2 + texts.size(), 0);
  input[0] = static_cast<uint8_t>(texts.size());
  std::copy(texts.begin(), texts.end(), input.begin() + 2);
  if (input.size() > 256 - 18) {
    std::fprintf(stderr, "boardsim: too many devices\n");
    return 2;
  }
  const Bytes answer = box.Send(0x80000009, key, input);
  if (Status(answer) != 0) return Fail("group order not changed", Status(answer), json);
  return ShowGroups(box, json);
}

int Fans(Mailbox& box, const std::vector<std::string>& words, bool json);

// 0x80000011: byte 16 the fan; a control-type text item at 18; the value at
// 16 + ((N + 7) rounded down to 4); the profile text item 4 bytes later; for
// fans 1-3 the source text item at the next even offset after it.
int SetFan(Mailbox& box, const std::vector<std::string>& words, bool json) {
  char* end = nullptr;
  const unsigned long fan = std::strtoul(words[1].c_str(), &end, 0);
  char* value_end = nullptr;
  const unsigned long value = words.size() > 4 ? std::strtoul(words[4].c_str(), &value_end, 0) : 0;
  if (end == words[1].c_str() || *end != 0 || fan > 3 || words.size() != (fan == 0 ? 6u : 7u) ||
      value_end == words[4].c_str() || *value_end != 0 || value > 0xFFFFFFFFul) {
    std::fprintf(stderr, "usage: boardsim bootcfg fan F set CONTROL VALUE PROFILE [SOURCE] (SOURCE for fans 1-3)\n");
    return 2;
  }
  Bytes request(256 - 16, 0);  // from offset 16
  request[0] = static_cast<uint8_t>(fan);
  auto put_item = [&request](size_t at, const std::string& text) {
    const Bytes item = TextItem(text);
    if (at - 16 + item.size() > request.size()) return size_t{0};
    std::copy(item.begin(), item.end(), request.begin() + static_cast<long>(at - 16));
    return at + item.size();
  };
  const size_t control_length = words[3].size() * 2;
  if (put_item(18, words[3]) == 0) return Fail("fan texts do not fit the request", 2, json);
  const size_t value_at = 16 + ((control_length + 7) & ~size_t{3});
  for (int i = 0; i < 4; ++i) request[value_at - 16 + i] = static_cast<uint8_t>(value >> (8 * i));
  const size_t profile_end = put_item(value_at + 4, words[5]);
  if (profile_end == 0 || (fan != 0 && put_item((profile_end + 1) & ~size_t{1}, words[6]) == 0))
    return Fail("fan texts do not fit the request", 2, json);
  const Bytes answer = box.Send(0x80000011, static_cast<uint16_t>(fan), Bytes(request.begin() + 2, request.end()));
  if (Status(answer) != 0) return Fail("fan not set", Status(answer), json);
  return Fans(box, {"fan", words[1]}, json);
}

int Fans(Mailbox& box, const std::vector<std::string>& words, bool json) {
  std::vector<unsigned> fans = {0, 1, 2, 3};
  if (words.size() > 1) {
    char* end = nullptr;
    const unsigned long f = std::strtoul(words[1].c_str(), &end, 0);
    if (end == words[1].c_str() || *end != 0 || f > 3) {
      std::fprintf(stderr, "boardsim: fan '%s' is not 0 to 3\n", words[1].c_str());
      return 2;
    }
    fans = {static_cast<unsigned>(f)};
  }
  Json j;
  if (json) j.BeginObject().BeginArray("fans");
  Table table({"fan", "control", "step value", "profile", "source"});
  for (unsigned fan : fans) {
    const Bytes a = box.Send(0x80000010, static_cast<uint16_t>(fan));
    if (Status(a) != 0) return Fail("fan not read", Status(a), json);
    const size_t type_length = a[132];
    const std::string type = Text(a, 134, type_length);
    const size_t value_at = 132 + ((type_length + 5) & ~size_t{3});
    const uint32_t value = Word(a, value_at);
    const size_t profile_at = value_at + 4;
    const std::string profile = Text(a, profile_at + 2, a[profile_at]);
    std::string source;
    if (fan != 0) {
      const size_t source_at = (profile_at + 2 + a[profile_at] + 1) & ~size_t{1};
      source = Text(a, source_at + 2, a[source_at]);
    }
    if (json) {
      j.BeginObject().Num("fan", fan).Str("control", type).Num("step_value", value).Str("profile", profile);
      if (fan != 0) j.Str("source", source);
      j.EndObject();
    } else {
      table.Row({std::to_string(fan), type, std::to_string(value), profile, fan == 0 ? "-" : source});
    }
  }
  if (json)
    j.EndArray().EndObject().Print();
  else
    table.Print();
  return 0;
}

}  // namespace

int CmdBootcfg(const Args& args) {
  Mailbox box(args);
  if (!box.Ready()) {
    std::fprintf(stderr, "boardsim: BootConfigService did not publish \"RAMA\" (is it built?)\n");
    return 1;
  }
  const std::vector<std::string>& w = args.words;
  if (w.empty()) return ShowOrder(box, args.json);
  if (w[0] == "order" && w.size() == 2) return SetOrder(box, w[1], args.json);
  if (w[0] == "item") return Item(box, w, args.json, args.Flag("default"));
  if (w[0] == "defaults" && w.size() == 1) return Defaults(box, args.json);
  if (w[0] == "fan" && w.size() >= 3 && w[2] == "set") return SetFan(box, w, args.json);
  if (w[0] == "fan") return Fans(box, w, args.json);
  if (w[0] == "groups" && w.size() == 1) return ShowGroups(box, args.json);
  if (w[0] == "groups" && w.size() == 3) return SetGroup(box, w[1], w[2], args.json);
  if (w[0] == "fastboot" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    const Bytes a = box.Send(0x8000000C, w[1] == "on" ? 1 : 0);
    if (Status(a) != 0) return Fail("fast boot not changed", Status(a), args.json);
    return Item(box, {"item", "get", "FastBoot"}, args.json, false);
  }
  std::fprintf(stderr,
               "usage: boardsim bootcfg [order LIST | groups [KEY LIST] | item get NAME | item set NAME VALUE [--default] |"
               " defaults | fan [F] | fan F set CONTROL VALUE PROFILE [SOURCE] | fastboot on|off]\n");
  return 2;
}

}  // namespace boardsim
