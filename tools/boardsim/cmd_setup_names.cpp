// boardsim setup-names [NAME] [--json]: the byte layout of "Setup" by
// question name, as SetupNameTable publishes it. The module is started on
// the board's SMM core and asked through its protocol, as BootConfigService
// asks it. With NAME: that one question (exact name), or the names that
// contain it when none matches exactly.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/setup_names/SetupItemTableProtocol.h"
#include "sim/board/Board.h"
#include "sim/smm/SmmCore.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

// Owns a copy of the name, so it does not depend on the firmware's table. The 64-bit fields let
// offset and size be added without wrapping.
struct Question {
  std::string name;
  uint64_t offset, size;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Starts SetupNameTable and copies table 0 out; false (with a message) when
// the module or its protocol is not there.
bool ReadTable(sim::Board& board, std::vector<Question>* out) {
  sim::smm::SmmCore& core = board.smm();
  // Only this one module is loaded; the other platform modules are not needed to read the names.
  const EFI_STATUS started = core.LoadModule("SetupNameTable");
  if (EFI_ERROR(started)) {
    std::fprintf(stderr, "boardsim: SetupNameTable did not start: %s\n", StatusText(started).c_str());
    return false;
  }
  void* interface = nullptr;
  if (EFI_ERROR(core.Smst()->SmmLocateProtocol(&gSetupItemTableProtocolGuid, nullptr, &interface))) {
    std::fprintf(stderr, "boardsim: SetupNameTable installed no setup item name table\n");
    return false;
  }
  auto* protocol = static_cast<SETUP_ITEM_TABLE_PROTOCOL*>(interface);
  UINT16 count = 0;
  const SETUP_ITEM_ENTRY* table = nullptr;
  // Starts as an error, so the check below fails unless the protocol call really ran and set it.
  EFI_STATUS status = EFI_NOT_STARTED;
  // The firmware function is called through the core, which gets its address and a lambda making
  // the call; the results come back through the captured references.
  core.CallFirmware(reinterpret_cast<const void*>(protocol->GetSetupItemTable),
                    [&] { status = protocol->GetSetupItemTable(0, &count, &table); });
  if (EFI_ERROR(status) || table == nullptr) {
    std::fprintf(stderr, "boardsim: table 0 not given: %s\n", StatusText(status).c_str());
    return false;
  }
  // strnlen stops at the end of the name field, so a name that fills it without a terminating zero
  // is still read correctly.
  for (UINT16 i = 0; i < count; ++i)
    out->push_back({std::string(table[i].Name, strnlen(table[i].Name, sizeof table[i].Name)), table[i].Offset,
                    table[i].Size});
  return true;
}

// With json set, the array is written into the object the caller has open, and the caller closes
// and prints it.
void PrintQuestions(const std::vector<Question>& questions, Json* json) {
  if (json != nullptr) {
    json->BeginArray("questions");
    for (const auto& q : questions)
      json->BeginObject().Str("name", q.name).Num("offset", q.offset).Num("size", q.size).EndObject();
    json->EndArray();
    return;
  }
  Table table({"question", "offset", "size"});
  for (const auto& q : questions) table.Row({q.name, std::to_string(q.offset), std::to_string(q.size)});
  table.Print();
}

}  // namespace

// Returns 0 for the full list or an exact match, 1 when the table cannot be read, and 2 when no
// question has the given name, even if similar names are listed.
int CmdSetupNames(const Args& args) {
  sim::Board board;
  std::vector<Question> questions;
  if (!ReadTable(board, &questions)) return 1;
  uint64_t bytes = 0;
  // The size is the highest end of any question, not the sum of sizes: questions at offset 0 with
  // size 2 and offset 4 with size 1 give 5, so gaps count and overlaps do not count twice.
  for (const auto& q : questions) bytes = std::max(bytes, q.offset + q.size);

  if (args.words.empty()) {
    if (args.json) {
      Json json;
      json.BeginObject().Str("variable", "Setup").Num("count", questions.size()).Num("size", bytes);
      PrintQuestions(questions, &json);
      json.EndObject().Print();
      return 0;
    }
    PrintQuestions(questions, nullptr);
    std::printf("\n%zu questions over the %llu bytes of \"Setup\"\n", questions.size(),
                static_cast<unsigned long long>(bytes));
    return 0;
  }

  const std::string& wanted = args.words[0];
  // The exact match is case-sensitive and the first one wins; the search by part of a name below
  // runs only if this loop finds nothing.
  for (const auto& q : questions) {
    if (q.name != wanted) continue;
    if (args.json) {
      Json json;
      json.BeginObject().Str("variable", "Setup").Str("name", q.name).Num("offset", q.offset).Num("size", q.size);
      json.EndObject().Print();
    } else {
      std::printf("%s: offset %llu (0x%llX), %llu byte%s of \"Setup\"\n", q.name.c_str(),
                  static_cast<unsigned long long>(q.offset), static_cast<unsigned long long>(q.offset),
                  static_cast<unsigned long long>(q.size), q.size == 1 ? "" : "s");
    }
    return 0;
  }
  // No exact match: the names that contain the text, whatever the case.
  std::vector<Question> near;
  for (const auto& q : questions)
    if (Lower(q.name).find(Lower(wanted)) != std::string::npos) near.push_back(q);
  // In JSON mode the error goes into the printed object together with the near matches, whose
  // array may be empty. In text mode the error goes to stderr and just the list to stdout.
  if (args.json) {
    Json json;
    json.BeginObject().Str("variable", "Setup").Str("error", "no question named " + wanted);
    PrintQuestions(near, &json);
    json.EndObject().Print();
  } else {
    std::fprintf(stderr, "boardsim: no question named \"%s\"\n", wanted.c_str());
    if (!near.empty()) {
      std::printf("questions whose names contain \"%s\":\n", wanted.c_str());
      PrintQuestions(near, nullptr);
    }
  }
  return 2;
}

}  // namespace boardsim
