/*
 * Tests reach the loaded module by two routes: messages laid out byte by byte in simulated
 * physical memory, and direct calls through the protocol pointers that Start looks up. Start has
 * to run before Set, Get or Names, which call through smm unchecked. The Comm helpers build a
 * request, send it through Communicate and decode the reply from the same offsets, since the
 * answer overwrites the request in place.
 */
#include "VariableBoard.h"

#include <cstring>

namespace var_test {

namespace {

const EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;
const EFI_GUID kStoreUpdateGuid = STORE_UPDATE_PROTOCOL_GUID;
const EFI_GUID kReadyToLockGuid = SMM_READY_TO_LOCK_PROTOCOL_GUID;

template <typename T>
T* Find(sim::smm::SmmCore& Core, const EFI_GUID& Guid) {
  // Stays null when no handle carries the protocol; with several handles, the last one that yields
  // an interface wins.
  void* Interface = nullptr;
  for (EFI_HANDLE H : Core.SmmProtocols().HandlesWith(Guid)) Core.SmmProtocols().HandleProtocol(H, &Guid, &Interface);
  return static_cast<T*>(Interface);
}

}  // namespace

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

uint64_t Read64(const Bytes& B, size_t At) {
  uint64_t V = 0;
  std::memcpy(&V, B.data() + At, 8);
  return V;
}
void Put64(Bytes& B, size_t At, uint64_t V) { std::memcpy(B.data() + At, &V, 8); }

VariableBoard::VariableBoard(const sim::smm::SmmCoreConfig& Config, const sim::oem::BootVariableDriverOptions& Boot)
    : core(std::make_unique<sim::smm::SmmCore>(machine, Config)),
      boot(std::make_unique<sim::oem::BootVariableDriver>(*core, Boot)) {}

// Modules are unloaded while the boot driver still exists, and the boot driver goes before the
// core it was built on.
VariableBoard::~VariableBoard() {
  core->UnloadAll();
  boot.reset();
}

// The lookups run whatever LoadModule answered, so the pointers can be null after a failed load;
// the returned status is that of the load alone.
EFI_STATUS VariableBoard::Start() {
  EFI_STATUS S = core->LoadModule("Brevane");
  smm = Find<SMM_VARIABLE_PROTOCOL>(*core, kSmmVariableGuid);
  mailbox = Find<SMM_VARIABLE_PROTOCOL>(*core, kMailbox);
  update = Find<STORE_UPDATE_PROTOCOL>(*core, kStoreUpdateGuid);
  return S;
}

Bytes Communicate(sim::Machine& Machine, sim::smm::SmmCore& Core, const Bytes& Request, uint64_t Address,
                  size_t MessageLength, EFI_STATUS* Status) {
  // SIZE_MAX stands for "as long as the request", which leaves 0 usable as a real length.
  if (MessageLength == SIZE_MAX) MessageLength = Request.size();
  // The buffer holds the longer of the two lengths behind a 24-byte header (GUID, then length). A
  // 56-byte request sent with length 100 gives 124 bytes, the last 44 zero; with length 8 the
  // whole request is still placed, but the header says 8 and Size is 32.
  Bytes Buffer(24 + std::max(MessageLength, Request.size()), 0);
  std::memcpy(Buffer.data(), &kMailbox, 16);
  const uint64_t Length = MessageLength;
  std::memcpy(Buffer.data() + 16, &Length, 8);
  std::memcpy(Buffer.data() + 24, Request.data(), Request.size());
  Machine.WritePhys(Address, Buffer.data(), Buffer.size());
  UINTN Size = 24 + MessageLength;
  const EFI_STATUS S = Core.Communicate(Address, &Size);
  if (Status) *Status = S;
  // The reply is cut to the request's length, so a caller expecting data back must have made the
  // request large enough to hold it.
  Bytes Out(Request.size());
  Machine.ReadPhys(Address + 24, Out.data(), Out.size());
  return Out;
}

Bytes VariableBoard::Comm(const Bytes& Request, uint64_t Address, size_t MessageLength, EFI_STATUS* Status) {
  return Communicate(machine, *core, Request, Address, MessageLength, Status);
}

Bytes VariableBoard::VariableRequest(uint64_t Command, const std::u16string& Name, const EFI_GUID& Guid,
                                     uint32_t Attributes, const Bytes& Data) {
  // Name sizes are in bytes and include the terminator: "Boot" takes 10, so its data starts at
  // offset 58, right behind the name and without alignment.
  const size_t NameSize = (Name.size() + 1) * 2;
  Bytes R(48 + NameSize + Data.size(), 0);
  Put64(R, 0, Command);
  std::memcpy(R.data() + 8, &Guid, 16);
  std::memcpy(R.data() + 24, &Attributes, 4);
  Put64(R, 32, NameSize);
  Put64(R, 40, Data.size());
  std::memcpy(R.data() + 48, Name.c_str(), NameSize);
  if (!Data.empty()) std::memcpy(R.data() + 48 + NameSize, Data.data(), Data.size());
  return R;
}

Bytes VariableBoard::NameRequest(uint64_t Command, const std::u16string& Name, const EFI_GUID& Guid, size_t NameSize) {
  // A size of 0 selects the name's own length. A larger one leaves zeroed room behind the name, a
  // smaller one cuts it, terminator included; the min below keeps the copy inside both the string
  // and the request.
  if (NameSize == 0) NameSize = (Name.size() + 1) * 2;
  Bytes R(32 + NameSize, 0);
  Put64(R, 0, Command);
  Put64(R, 8, NameSize);
  std::memcpy(R.data() + 16, &Guid, 16);
  std::memcpy(R.data() + 32, Name.c_str(), std::min(NameSize, (Name.size() + 1) * 2));
  return R;
}

EFI_STATUS VariableBoard::CommSet(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Bytes& Data) {
  // The status comes back in the first 8 bytes, where the command was.
  return Read64(Comm(VariableRequest(VAR_COMM_SET_VARIABLE, Name, Guid, Attributes, Data)), 0);
}

EFI_STATUS VariableBoard::CommGet(const std::u16string& Name, const EFI_GUID& Guid, Bytes* Data, uint32_t* Attributes,
                                  size_t Capacity) {
  // The zero bytes sent as data only reserve room for the value, and their count tells the handler
  // the capacity.
  Bytes Reply = Comm(VariableRequest(VAR_COMM_GET_VARIABLE, Name, Guid, 0, Bytes(Capacity, 0)));
  const EFI_STATUS S = Read64(Reply, 0);
  const size_t NameSize = (Name.size() + 1) * 2;
  if (Attributes) std::memcpy(Attributes, Reply.data() + 24, 4);
  // The value sits behind the name, where the request had its zeros; its length is read from
  // offset 40 of the reply, so Data shrinks from Capacity to the size reported.
  if (Data && S == EFI_SUCCESS) Data->assign(Reply.begin() + 48 + NameSize, Reply.begin() + 48 + NameSize + Read64(Reply, 40));
  return S;
}

EFI_STATUS VariableBoard::CommCommand(uint64_t Command) {
  Bytes R(8);
  Put64(R, 0, Command);
  return Read64(Comm(R), 0);
}

EFI_STATUS VariableBoard::Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Bytes& Data) {
  return smm->SetVariable(Name.c_str(), &Guid, Attributes, Data.size(), const_cast<uint8_t*>(Data.data()));
}

EFI_STATUS VariableBoard::Get(const std::u16string& Name, const EFI_GUID& Guid, Bytes* Data, uint32_t* Attributes) {
  // A first call with size 0 asks for the length. Success at that point means an empty value;
  // other errors return with Data untouched.
  UINTN Size = 0;
  EFI_STATUS S = smm->GetVariable(Name.c_str(), &Guid, Attributes, &Size, nullptr);
  if (S != EFI_BUFFER_TOO_SMALL) {
    if (S == EFI_SUCCESS && Data) Data->clear();
    return S;
  }
  Bytes Buffer(Size);
  S = smm->GetVariable(Name.c_str(), &Guid, Attributes, &Size, Buffer.data());
  if (Data) *Data = Buffer;
  return S;
}

std::vector<std::pair<std::u16string, EFI_GUID>> VariableBoard::Names() {
  std::vector<std::pair<std::u16string, EFI_GUID>> All;
  // The zeroed name starts the enumeration. After that, Name and Guid carry each result into the
  // next call as the position to continue from, so neither may be cleared inside the loop.
  std::vector<char16_t> Name(512, 0);
  EFI_GUID Guid{};
  for (;;) {
    // Set again on each round, since the call may replace it with the length of the name it
    // returned.
    UINTN Size = Name.size() * 2;
    if (smm->GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) break;
    All.emplace_back(std::u16string(Name.data()), Guid);
  }
  return All;
}

void VariableBoard::SignalReadyToLock() {
  EFI_HANDLE Handle = nullptr;
  // Only the presence of the protocol matters here; the static gives it a non-null interface that
  // outlives this call.
  static int Marker;
  core->SmmProtocols().Install(&Handle, &kReadyToLockGuid, &Marker);
}

}  // namespace var_test
