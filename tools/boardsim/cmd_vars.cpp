// boardsim vars: the UEFI variables through Brevane's SMM variable protocol.
// boardsim nvram: the variable store's areas in flash as bytes.
//
//   vars list | get NAME GUID [--hex] | set NAME GUID (--data T | --hex H | --file F) [--attrs A] [--append]
//        | delete NAME GUID | query | secure-boot
//   nvram dump [--backup] | check FILE | export [--backup] OUT | import FILE
//
// vars set and delete go through Brevane's communication buffer, as the
// boot-time and runtime side send them; an authenticated variable takes a
// payload made by tools/authvar (--file, attributes 0x27). "list" ends with
// the secure-boot state ("SetupMode", "SecureBoot", "DeploymentModeNv").
//
// Both start SignatureVerifier and Brevane on the board (with --flash FILE the store persists in
// FILE across runs). GUID is written 8-4-4-4-12, or "global" / "setup" /
// "defaults" for the EFI global, the board's setup and the defaults GUID.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "firmware/variable_store/store/StoreBytes.h"
#include "firmware/variable_store/store/VarStore.h"
#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

using Bytes = std::vector<uint8_t>;

// The protocol macros are initializers, and Locate takes a pointer, so the GUIDs need named
// objects.
const EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;
const EFI_GUID kStoreUpdateGuid = STORE_UPDATE_PROTOCOL_GUID;

// A short name that ParseGuid accepts in place of a written GUID.
struct GuidAlias {
  const char* name;
  EFI_GUID guid;
};
// The order matters: kSecureBootState takes the global GUID as kAliases[0], so that entry has to
// stay first.
const GuidAlias kAliases[] = {
    {"global", {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}}},
    {"setup", {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}},
    {"defaults", {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}}},
};

// Gives the 8-4-4-4-12 form in upper case. That is 36 characters and the terminator, which fits
// the 40-byte buffer.
std::string GuidText(const EFI_GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Returns the digit's value from 0 to 15, or -1 for any other character, which the two parsers
// below use as their error test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tries the aliases first, matched exactly and in lower case, then the written form. If the
// length, a dash position or a digit is wrong it returns false before writing to out.
bool ParseGuid(const std::string& text, EFI_GUID* out) {
  for (const auto& alias : kAliases)
    if (text == alias.name) {
      *out = alias.guid;
      return true;
    }
  // 8-4-4-4-12 hexadecimal digits.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  // With the dashes removed the fields lie at fixed offsets: 0 for Data1, 8 for Data2, 12 for
  // Data3 and 16 for the eight bytes of Data4.
  std::string digits;
  for (char c : text)
    if (c != '-') {
      if (HexDigit(c) < 0) return false;
      digits += c;
    }
  auto field = [&](size_t at, size_t n) { return std::stoull(digits.substr(at, n), nullptr, 16); };
  out->Data1 = (UINT32)field(0, 8);
  out->Data2 = (UINT16)field(8, 4);
  out->Data3 = (UINT16)field(12, 4);
  // Two digits make one byte, in written order: for i = 2 the digits at 20 and 21 are read.
  for (int i = 0; i < 8; ++i) out->Data4[i] = (UINT8)field(16 + 2 * i, 2);
  return true;
}

// Ignores white space, so "0A 1b" gives the bytes 0A and 1B. An odd number of digits is refused
// before anything is stored. Bytes are appended to out, and a bad digit further on leaves those
// already appended, so callers must drop the result when this returns false.
bool ParseHex(const std::string& text, Bytes* out) {
  std::string digits;
  for (char c : text)
    if (!std::isspace((unsigned char)c)) digits += c;
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back((uint8_t)(hi * 16 + lo));
  }
  return true;
}

// Widens one char to one UTF-16 unit without decoding UTF-8, which is right for ASCII names.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// The way back for display only: units outside ASCII become "?", so the result may not name the
// same variable again.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? (char)c : '?';
  return out;
}

// Upper-case digits without separators, a form that ParseHex and so "vars set --hex" can read
// back.
std::string HexBytes(const uint8_t* data, size_t size) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02X", data[i]);
    out += b;
  }
  return out;
}

// Prints sixteen bytes a row as offset, hex and text. A short last row is padded with three blanks
// per missing byte to keep the text column aligned: 18 bytes give a second row with 2 bytes and 14
// blanks cells.
void HexDump(const Bytes& data) {
  for (size_t at = 0; at < data.size(); at += 16) {
    std::printf("%04zX ", at);
    for (size_t i = at; i < at + 16; ++i) i < data.size() ? std::printf(" %02X", data[i]) : std::printf("   ");
    std::printf("  ");
    for (size_t i = at; i < at + 16 && i < data.size(); ++i) std::putchar(std::isprint(data[i]) ? data[i] : '.');
    std::printf("\n");
  }
}

// Decides whether "vars get" shows text. Empty data counts as not printable.
bool Printable(const Bytes& data) {
  for (uint8_t c : data)
    if (!std::isprint(c) && c != '\n' && c != '\t') return false;
  return !data.empty();
}

// Names the low seven attribute bits from bit 0 upwards. For example 0x27 has bits 0, 1, 2 and 5
// set and gives "NV|BS|RT|AT". Higher bits get no name here, but the listings also print the raw
// number.
std::string AttributeText(uint32_t a) {
  std::string out;
  const char* names[] = {"NV", "BS", "RT", "HR", "AW", "AT", "AP"};
  for (int i = 0; i < 7; ++i)
    if (a & (1u << i)) out += (out.empty() ? "" : "|") + std::string(names[i]);
  return out.empty() ? "-" : out;
}

// The board with Brevane started; null protocols mean it did not start.
struct VarBoard {
  explicit VarBoard(const Args& args) : board(BoardOptionsFrom(args)) {
    board.smm().LoadModule("SignatureVerifier");  // authenticated writes; without it they are unsupported
    // This status is kept for Ready to report. The protocol pointers are looked up afterwards,
    // since the module has to be loaded before its protocols can be found.
    status = board.smm().LoadModule("Brevane");
    void* i = nullptr;
    board.smm().SmmProtocols().Locate(&kSmmVariableGuid, nullptr, &i);
    var = static_cast<SMM_VARIABLE_PROTOCOL*>(i);
    i = nullptr;
    board.smm().SmmProtocols().Locate(&kStoreUpdateGuid, nullptr, &i);
    update = static_cast<STORE_UPDATE_PROTOCOL*>(i);
  }
  // Judges by the variable protocol pointer rather than by the load status; the status only
  // explains the failure. Commands must check this before they use var.
  bool Ready() const {
    if (var != nullptr) return true;
    std::fprintf(stderr, "boardsim: Brevane did not start: %s\n", StatusText(status).c_str());
    return false;
  }
  // Every call into the module goes through the core's firmware frame.
  template <typename Fn>
  EFI_STATUS Call(const void* entry, Fn&& fn) {
    // The callback's status is passed out through s. The initial value is what the caller sees if
    // the callback is not run.
    EFI_STATUS s = EFI_NOT_STARTED;
    board.smm().CallFirmware(entry, [&] { s = fn(); });
    return s;
  }
  // Reads in two calls: the first offers no buffer and learns the size, the second fetches the
  // data into a buffer of that size. The attributes pointer may be null in the UEFI interface,
  // which SecureBootState relies on.
  EFI_STATUS Get(const std::u16string& name, const EFI_GUID& guid, Bytes* data, uint32_t* attributes) {
    UINTN size = 0;
    EFI_STATUS s = Call((const void*)var->GetVariable, [&] { return var->GetVariable(name.c_str(), &guid, attributes, &size, nullptr); });
    // Any answer other than "too small" is final. For a missing variable that is the error itself,
    // and data is left empty.
    if (s != EFI_BUFFER_TOO_SMALL) {
      data->clear();
      return s;
    }
    data->resize(size);
    return Call((const void*)var->GetVariable, [&] { return var->GetVariable(name.c_str(), &guid, attributes, &size, data->data()); });
  }

  // SetVariable through the communication buffer (command 0xC000000000000002):
  // header, GUID, attributes, name size, data size, name, data.
  EFI_STATUS CommSet(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Bytes& data) {
    // Sizes are in bytes, and the name size includes the terminating null. "PK" gives (2 + 1) * 2
    // = 6.
    const uint64_t name_size = (name.size() + 1) * 2, data_size = data.size();
    Bytes buffer(24 + 48 + name_size + data_size, 0);
    const EFI_GUID mailbox = VARIABLE_MAILBOX_GUID;
    // The message length excludes the 24-byte header of GUID and length. With the name "PK" and
    // one data byte the buffer is 24 + 48 + 6 + 1 = 79 bytes and the message 55.
    const uint64_t message = buffer.size() - 24, command = VAR_COMM_SET_VARIABLE;
    std::memcpy(buffer.data(), &mailbox, 16);
    std::memcpy(buffer.data() + 16, &message, 8);
    uint8_t* m = buffer.data() + 24;
    // The offsets in the message are fixed: command at 0, GUID at 8, attributes at 24, name size
    // at 32, data size at 40 and the name at 48. The attributes take four bytes, and the
    // zero-filled buffer leaves the four after them as padding. The data follows the name
    // directly.
    std::memcpy(m, &command, 8);
    std::memcpy(m + 8, &guid, 16);
    std::memcpy(m + 24, &attributes, 4);
    std::memcpy(m + 32, &name_size, 8);
    std::memcpy(m + 40, &data_size, 8);
    std::memcpy(m + 48, name.c_str(), name_size);
    if (!data.empty()) std::memcpy(m + 48 + name_size, data.data(), data.size());
    board.machine().WritePhys(kCommBuffer, buffer.data(), buffer.size());
    UINTN size = buffer.size();
    // Two results have to be told apart: this status says whether the message was delivered, while
    // the outcome of the write itself is in the buffer.
    const EFI_STATUS s = board.smm().Communicate(kCommBuffer, &size);
    if (s != EFI_SUCCESS) return s;
    // The answer replaces the command in the first eight bytes of the message, just after the
    // 24-byte header.
    uint64_t answer = EFI_DEVICE_ERROR;
    board.machine().ReadPhys(kCommBuffer + 24, &answer, 8);
    return answer;
  }
  static constexpr uint64_t kCommBuffer = 0x0D400000;  // ordinary memory, outside SMRAM

  sim::Board board;
  EFI_STATUS status = EFI_NOT_STARTED;
  SMM_VARIABLE_PROTOCOL* var = nullptr;
  STORE_UPDATE_PROTOCOL* update = nullptr;
};

// Shared by get, set and delete. words[0] is the operation, so three words are needed. On failure
// it prints the usage, and the callers return 2.
bool NameAndGuid(const Args& args, std::u16string* name, EFI_GUID* guid) {
  if (args.words.size() < 3 || !ParseGuid(args.words[2], guid)) {
    std::fprintf(stderr, "boardsim vars: give NAME and GUID (8-4-4-4-12, or global/setup/defaults)\n");
    return false;
  }
  *name = Wide(args.words[1]);
  return true;
}

// The secure-boot state variables, readably.
struct StateVariable {
  const char* name;
  EFI_GUID guid;
  // Indexed by the variable's one-byte value. Entries not listed are null, which SecureBootState
  // turns into "?".
  const char* values[4];
};
const StateVariable kSecureBootState[] = {
    {"SetupMode", kAliases[0].guid, {"user mode (keys enrolled)", "setup mode (no platform key)"}},
    {"SecureBoot", kAliases[0].guid, {"off", "on"}},
    {"DeploymentModeNv",
     {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}},
     {"user", "setup", "audit", "deployed"}},
};

// Adds the section to the output the caller has begun: with json it writes an array into the
// caller's open object, without it prints text.
void SecureBootState(VarBoard& b, Json* json) {
  if (json) json->BeginArray("secure_boot");
  else std::printf("\nSecure boot:\n");
  for (const StateVariable& v : kSecureBootState) {
    Bytes data;
    const EFI_STATUS s = b.Get(Wide(v.name), v.guid, &data, nullptr);
    // Only a one-byte variable counts as a value. A failed read or another size gives -1, which no
    // byte can hold, so it can stand for "not set".
    const int value = s == EFI_SUCCESS && data.size() == 1 ? data[0] : -1;
    // Checks the range before indexing and then for a null entry. SetupMode with the value 1 gives
    // "setup mode (no platform key)", with the value 2 it gives "?".
    const char* meaning = value >= 0 && value < 4 && v.values[value] ? v.values[value] : value < 0 ? "not set" : "?";
    if (json)
      json->BeginObject().Str("name", v.name).Num("value", value).Str("meaning", meaning).EndObject();
    else if (value < 0)
      std::printf("  %-17s not set\n", v.name);
    else
      std::printf("  %-17s %d  %s\n", v.name, value, meaning);
  }
  if (json) json->EndArray();
}

int VarsSecureBoot(VarBoard& b, const Args& args) {
  if (!args.json) {
    SecureBootState(b, nullptr);
    return 0;
  }
  Json json;
  // SecureBootState writes a named array, so the object around it has to be opened and closed
  // here.
  json.BeginObject();
  SecureBootState(b, &json);
  json.EndObject().Print();
  return 0;
}

// Walks the variables with GetNextVariableName, reading each one for its size and attributes, and
// ends with the secure-boot state in either format.
int VarsList(VarBoard& b, const Args& args) {
  Json json;
  Table table({"Name", "GUID", "Attributes", "Size"});
  if (args.json) json.BeginObject().BeginArray("variables");
  // The name and GUID are the cursor of the walk: each call takes the previous variable and
  // overwrites it with the next. A zero-filled name is the UEFI way to ask for the first, so the
  // buffer must not be changed between calls.
  std::vector<char16_t> name(1024, 0);
  EFI_GUID guid{};
  for (;;) {
    // The size is in and out: the call may replace it with the length of the name found. It is
    // therefore set back to the full 2048 bytes for each step.
    UINTN size = name.size() * 2;
    // EFI_NOT_FOUND is the normal end of the walk, but any other error ends it in the same way.
    if (b.Call((const void*)b.var->GetNextVariableName,
               [&] { return b.var->GetNextVariableName(&size, name.data(), &guid); }) != EFI_SUCCESS)
      break;
    Bytes data;
    uint32_t attributes = 0;
    b.Get(name.data(), guid, &data, &attributes);
    const std::string n = Narrow(name.data());
    if (args.json)
      json.BeginObject().Str("name", n).Str("guid", GuidText(guid)).Num("attributes", attributes).Num("size", (long long)data.size()).EndObject();
    else
      table.Row({n, GuidText(guid), Hex(attributes, 2) + " " + AttributeText(attributes), std::to_string(data.size())});
  }
  if (args.json) {
    json.EndArray();
    SecureBootState(b, &json);
    json.EndObject().Print();
  } else {
    table.Print();
    SecureBootState(b, nullptr);
  }
  return 0;
}

// Returns 2 for bad arguments, 1 if the variable cannot be read and 0 on success, in both output
// formats.
int VarsGet(VarBoard& b, const Args& args) {
  std::u16string name;
  EFI_GUID guid;
  if (!NameAndGuid(args, &name, &guid)) return 2;
  Bytes data;
  uint32_t attributes = 0;
  const EFI_STATUS s = b.Get(name, guid, &data, &attributes);
  if (args.json) {
    Json json;
    json.BeginObject().Str("status", StatusText(s));
    if (s == EFI_SUCCESS) json.Num("attributes", attributes).Num("size", (long long)data.size()).Str("hex", HexBytes(data.data(), data.size()));
    json.EndObject().Print();
    return s == EFI_SUCCESS ? 0 : 1;
  }
  if (s != EFI_SUCCESS) {
    std::fprintf(stderr, "boardsim vars get: %s\n", StatusText(s).c_str());
    return 1;
  }
  std::printf("%s %s attributes %s (%s), %zu bytes\n", args.words[1].c_str(), GuidText(guid).c_str(),
              Hex(attributes, 2).c_str(), AttributeText(attributes).c_str(), data.size());
  // Text is shown as is only when all of it is printable; --hex forces the dump, which also shows
  // line breaks and tabs as bytes.
  if (!args.Flag("hex") && Printable(data))
    std::printf("%.*s\n", (int)data.size(), (const char*)data.data());
  else
    HexDump(data);
  return 0;
}

// Serves set and delete. A delete is a SetVariable with no attributes and no data, so it takes the
// same path through CommSet and the data options are not looked at.
int VarsSet(VarBoard& b, const Args& args, bool remove) {
  std::u16string name;
  EFI_GUID guid;
  if (!NameAndGuid(args, &name, &guid)) return 2;
  Bytes data;
  if (!remove) {
    const std::string text = args.Option("data"), hex = args.Option("hex"), file = args.Option("file");
    // The first option with text wins, in the order data, hex, file. An option with empty text
    // counts as not given.
    if (!text.empty()) {
      data.assign(text.begin(), text.end());
    } else if (!hex.empty()) {
      if (!ParseHex(hex, &data)) {
        std::fprintf(stderr, "boardsim vars set: --hex takes pairs of hexadecimal digits\n");
        return 2;
      }
    } else if (!file.empty()) {
      if (!ReadWholeFile(file, &data)) {
        std::fprintf(stderr, "boardsim vars set: cannot read %s\n", file.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "boardsim vars set: give --data TEXT, --hex HEX or --file F\n");
      return 2;
    }
  }
  // The default 7 is NV, BS and RT. Base 0 lets the number be written in hexadecimal, as in 0x27.
  uint32_t attributes = remove ? 0 : (uint32_t)std::stoul(args.Option("attrs", "7"), nullptr, 0);
  // 0x40 is the UEFI append attribute, which adds the data to the existing value; a delete does
  // not take it.
  if (!remove && args.Flag("append")) attributes |= 0x40;
  const EFI_STATUS s = b.CommSet(name, guid, attributes, data);
  if (args.json) {
    Json().BeginObject().Str("status", StatusText(s)).Num("size", (long long)data.size()).EndObject().Print();
  } else {
    std::printf("%s %s: %s\n", remove ? "delete" : "set", args.words[1].c_str(), StatusText(s).c_str());
  }
  return s == EFI_SUCCESS ? 0 : 1;
}

// Asks for the limits once per store. The command itself returns 0 whatever the queries answer;
// the JSON output carries each status.
int VarsQuery(VarBoard& b, const Args& args) {
  Json json;
  Table table({"Store", "Attributes", "Maximum storage", "Remaining", "Maximum variable"});
  if (args.json) json.BeginObject().BeginArray("stores");
  // The attributes choose the store: 0x07 and 0x06 differ only in bit 0, the non-volatile bit.
  const struct {
    const char* name;
    uint32_t attributes;
  } stores[] = {{"non-volatile", 0x07}, {"volatile", 0x06}};
  for (const auto& store : stores) {
    UINT64 max = 0, remaining = 0, largest = 0;
    const EFI_STATUS s = b.Call((const void*)b.var->QueryVariableInfo,
                                [&] { return b.var->QueryVariableInfo(store.attributes, &max, &remaining, &largest); });
    if (args.json)
      json.BeginObject().Str("store", store.name).Str("status", StatusText(s)).Num("maximum_storage", (long long)max)
          .Num("remaining", (long long)remaining).Num("maximum_variable", (long long)largest).EndObject();
    else
      table.Row({store.name, Hex(store.attributes, 2), std::to_string(max), std::to_string(remaining), std::to_string(largest)});
  }
  if (args.json)
    json.EndArray().EndObject().Print();
  else
    table.Print();
  return 0;
}

// --- nvram ------------------------------------------------------------------------------------

uint32_t AreaOffset(bool backup) { return sim::flash::FindRegion(backup ? "NVRAM_BACKUP" : "NVRAM")->offset; }
// 128 KiB, the size used for both areas.
constexpr uint32_t kAreaSize = 0x20000;

// The four numbered states each set one more low bit than the one before, from 0x03 up to 0x1F, so
// they follow the life of an area in order.
const char* StateName(uint8_t state) {
  switch (state) {
    case 0x03: return "header written, records not yet valid";
    case 0x07: return "valid (as delivered)";
    case 0x0F: return "valid, in use";
    case 0x1F: return "superseded by the other area";
    case AREA_STATE_NO_STORE: return "no store";
    default: return "other";
  }
}

// Classifies a record for display. The data-only flag is tested before the valid flag, so such a
// record is called "version" whether or not it is marked valid.
const char* RecordState(const NVRAM_STORE& store, uint8_t* record) {
  NVAR_VIEW view;
  // RecordView refused the record. A first word of all ones, the erased flash value, marks one
  // whose header was never completed; anything else there is just invalid.
  if (!RecordView(&store, record, &view)) return StoreRead32(record) == 0xFFFFFFFFu ? "half-written" : "invalid";
  if (view.Flags & NVAR_FLAG_DATA_ONLY) return "version";
  return (view.Flags & NVAR_FLAG_VALID) ? "valid" : "deleted";
}

// Decodes an area image; returns false when the area is not usable.
bool DumpArea(Bytes& area, const Args& args, const char* label) {
  const UINTN d = AreaDataOffset(area.data(), area.size());
  const uint8_t state = AreaState(area.data(), area.size());
  Json json;
  if (args.json) json.BeginObject().Str("area", label).Num("size", (long long)area.size()).Num("data_offset", (long long)d)
                     .Str("state", Hex(state, 2)).Str("state_name", StateName(state));
  else
    std::printf("%s: %zu bytes, data offset %zu, state %s (%s)\n", label, area.size(), (size_t)d, Hex(state, 2).c_str(), StateName(state));
  // Offset 0 stands for no valid header. The JSON object was opened above, so it has to be closed
  // and printed before leaving.
  if (d == 0) {
    if (args.json) json.Bool("usable", false).EndObject().Print();
    else std::printf("  no valid area header\n");
    return false;
  }
  NVRAM_STORE store;
  // The store begins after the file header that follows the area header. It works on the area
  // buffer itself, so area must outlive store and the view pointers taken from it.
  StoreInit(&store, area.data(), area.size(), d + AREA_FILE_HEADER_SIZE, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  Table table({"Offset", "State", "Flags", "Size", "Next", "GUID", "Name", "Data"});
  if (args.json) json.BeginArray("records");
  for (uint8_t* r = store.Start + store.RecordsOffset; r < store.FreePointer; r += StoreRead16(r + 4)) {
    NVAR_VIEW view{};
    // The view is filled only for a valid record; name, GUID and data size are read from it only
    // then. The raw header fields are shown in either case.
    const bool valid = RecordView(&store, r, &view);
    std::string name = "-", guid = "-";
    if (valid && view.Name) {
      name.clear();
      for (UINTN i = 0; i < RecordNameLength(&view); ++i) {
        const CHAR16 c = RecordNameChar(&view, i);
        name += c < 0x80 ? (char)c : '?';
      }
    }
    if (valid && view.Guid) guid = GuidText(*view.Guid);
    // Raw header fields used here: a 16-bit size at offset 4, a 24-bit next link at 6 and the
    // flags byte at 9. The link has its own "none" value, shown as a dash.
    const uint32_t next = StoreRead24(r + 6);
    const std::string nextText = next == NVAR_NEXT_NONE ? "-" : Hex(next, 6);
    if (args.json)
      json.BeginObject().Num("offset", (long long)(r - store.Start)).Str("state", RecordState(store, r)).Num("flags", r[9])
          .Num("size", StoreRead16(r + 4)).Str("next", nextText).Str("guid", guid).Str("name", name)
          .Num("data_size", valid ? (long long)view.DataSize : 0).EndObject();
    else
      table.Row({Hex(r - store.Start, 5), RecordState(store, r), Hex(r[9], 2), std::to_string(StoreRead16(r + 4)), nextText, guid,
                 name, valid ? std::to_string(view.DataSize) : "-"});
  }
  const size_t free_bytes = StoreFreeSpace(&store);
  if (args.json) {
    json.EndArray().Num("free", (long long)free_bytes).Bool("free_space_clean", !store.FreeSpaceDirty).BeginArray("guid_table");
    for (UINTN i = 0; i < store.GuidCount; ++i) {
      EFI_GUID g;
      // The GUID table grows downwards from its top: entry 0 is at GuidTableTop, entry 1 sixteen
      // bytes below. Copying avoids any demand on the alignment of the address.
      std::memcpy(&g, store.GuidTableTop - 16 * i, 16);
      json.Str("", GuidText(g));
    }
    json.EndArray().Bool("usable", AreaStateUsable(state)).EndObject().Print();
  } else {
    table.Print();
    std::printf("free space: %zu bytes (%s)\nGUID table: %u entries\n", free_bytes,
                store.FreeSpaceDirty ? "not clean: the next write reclaims" : "clean", (unsigned)store.GuidCount);
    for (UINTN i = 0; i < store.GuidCount; ++i) {
      EFI_GUID g;
      std::memcpy(&g, store.GuidTableTop - 16 * i, 16);
      std::printf("  %3u %s\n", (unsigned)i, GuidText(g).c_str());
    }
  }
  // "nvram check" turns this into its exit code, so the state decides the result even when the
  // records could be listed.
  return AreaStateUsable(state);
}

// Returns a copy, so decoding an area cannot change the board's flash.
Bytes ReadArea(sim::Board& board, bool backup) {
  const uint8_t* at = board.machine().Flash().Data() + AreaOffset(backup);
  return Bytes(at, at + kAreaSize);
}

// Reads both areas, because which one is active follows from comparing their states. SelectArea
// answers 1 for the backup; any other answer is taken as the main area.
bool ActiveIsBackup(sim::Board& board) {
  Bytes m = ReadArea(board, false), b = ReadArea(board, true);
  return SelectArea(AreaState(m.data(), m.size()), AreaState(b.data(), b.size())) == 1;
}

}  // namespace

// Help is answered before the board is built. The other operations, an unknown one too, first
// start the modules, so a failed start returns 1 before the name is looked at.
int CmdVars(const Args& args) {
  const std::string op = args.words.empty() ? "list" : args.words[0];
  if (op == "help") {
    std::printf("boardsim vars list | get NAME GUID [--hex] | set NAME GUID (--data T|--hex H|--file F) [--attrs A]\n"
                "             [--append] | delete NAME GUID | query | secure-boot   (all take --flash FILE and --json)\n"
                "  An authenticated variable (PK, KEK, db, ...) takes a payload made by authvar: --file F --attrs 0x27.\n");
    return 0;
  }
  VarBoard b(args);
  if (!b.Ready()) return 1;
  if (op == "list") return VarsList(b, args);
  if (op == "get") return VarsGet(b, args);
  if (op == "set") return VarsSet(b, args, false);
  if (op == "delete") return VarsSet(b, args, true);
  if (op == "query") return VarsQuery(b, args);
  if (op == "secure-boot") return VarsSecureBoot(b, args);
  std::fprintf(stderr, "boardsim vars: unknown operation '%s' (try 'boardsim vars help')\n", op.c_str());
  return 2;
}

int CmdNvram(const Args& args) {
  const std::string op = args.words.empty() ? "dump" : args.words[0];
  if (op == "help") {
    std::printf("boardsim nvram dump [--backup] | check FILE | export [--backup] OUT | import FILE\n"
                "  (the active area unless --backup; all take --flash FILE, dump and check --json)\n");
    return 0;
  }
  // Works on a file alone, so it comes before the board is started and needs neither firmware
  // module.
  if (op == "check") {
    if (args.words.size() < 2) {
      std::fprintf(stderr, "boardsim nvram check: give FILE\n");
      return 2;
    }
    Bytes area;
    if (!ReadWholeFile(args.words[1], &area)) {
      std::fprintf(stderr, "boardsim nvram check: cannot read %s\n", args.words[1].c_str());
      return 2;
    }
    return DumpArea(area, args, args.words[1].c_str()) ? 0 : 1;
  }
  VarBoard b(args);
  if (!b.Ready()) return 1;
  // The flag means the area not in use, not the region named NVRAM_BACKUP. If that region is the
  // active one, --backup picks NVRAM. The choice is made after the modules have started, since
  // their start may change the store.
  const bool backup = args.Flag("backup") ? !ActiveIsBackup(b.board) : ActiveIsBackup(b.board);
  if (op == "dump") {
    Bytes area = ReadArea(b.board, backup);
    DumpArea(area, args, backup ? "NVRAM_BACKUP" : "NVRAM");
    // Returns 0 even if the area is not usable, unlike check: dump shows a state, check judges it.
    return 0;
  }
  if (op == "export") {
    if (args.words.size() < 2) {
      std::fprintf(stderr, "boardsim nvram export: give OUT\n");
      return 2;
    }
    const Bytes area = ReadArea(b.board, backup);
    FILE* out = std::fopen(args.words[1].c_str(), "wb");
    // A short write counts as a failure too. The file is closed only if it was opened.
    if (out == nullptr || std::fwrite(area.data(), 1, area.size(), out) != area.size()) {
      if (out) std::fclose(out);
      std::fprintf(stderr, "boardsim nvram export: cannot write %s\n", args.words[1].c_str());
      return 1;
    }
    std::fclose(out);
    std::printf("exported %s (%zu bytes) to %s\n", backup ? "NVRAM_BACKUP" : "NVRAM", area.size(), args.words[1].c_str());
    return 0;
  }
  if (op == "import") {
    Bytes image;
    // The image is read completely before the service is called, so an unreadable file leaves the
    // store as it is.
    if (args.words.size() < 2 || !ReadWholeFile(args.words[1], &image)) {
      std::fprintf(stderr, "boardsim nvram import: give a readable FILE\n");
      return 2;
    }
    // The store-update service takes it as the new store (protected variables
    // and the boot order carried over).
    const EFI_STATUS s = b.Call((const void*)b.update->MergeStoreImage,
                                [&] { return b.update->MergeStoreImage(image.data(), image.size(), TRUE); });
    if (args.json)
      Json().BeginObject().Str("status", StatusText(s)).EndObject().Print();
    else
      std::printf("import %s: %s\n", args.words[1].c_str(), StatusText(s).c_str());
    return s == EFI_SUCCESS ? 0 : 1;
  }
  std::fprintf(stderr, "boardsim nvram: unknown operation '%s' (try 'boardsim nvram help')\n", op.c_str());
  return 2;
}

}  // namespace boardsim
