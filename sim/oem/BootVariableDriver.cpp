/*
 * Allocates four blocks in the boot pool, prepares two of them as variable stores and puts its own
 * GetVariable into the runtime services table. Reads through that hook end in ReadCopy, which
 * works on the store bytes. The hook is a plain function and finds the driver through g_current.
 * Each driver saves the previous driver and the previous GetVariable and puts them back when
 * destroyed, so nested drivers must go in reverse order of creation.
 */
#include "sim/oem/BootVariableDriver.h"

#include <cstring>

#include "firmware/variable_store/store/VarStore.h"

namespace sim::oem {

namespace {

BootVariableDriver* g_current = nullptr;
const EFI_GUID kMailboxGuid = VARIABLE_MAILBOX_GUID;

// Its copies are stores in the same record format as Brevane's.
NVRAM_STORE OpenCopy(uint8_t* start, uint64_t size, uint64_t records_offset, uint8_t properties) {
  // The store object is built anew for each use; only the bytes of the copy carry over from one
  // call to the next.
  NVRAM_STORE store{};
  StoreInit(&store, start, (UINTN)size, (UINTN)records_offset, properties, &gMemoryStoreOps, nullptr);
  return store;
}

EFI_STATUS EFIAPI BootGetVariable(CONST CHAR16* name, CONST EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  BootVariableDriver* driver = BootVariableDriver::Current();
  if (!driver || !name || !guid || !size) return EFI_INVALID_PARAMETER;
  auto value = driver->ReadCopy(name, *guid);
  if (!value) return EFI_NOT_FOUND;
  if (attributes) *attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  // A caller can ask for the length first: with *size 0 and a 5-byte value, *size becomes 5 and
  // data is not touched, so it may be null.
  if (*size < value->size()) {
    *size = value->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = value->size();
  if (!value->empty()) std::memcpy(data, value->data(), value->size());
  return EFI_SUCCESS;
}

}  // namespace

BootVariableDriver* BootVariableDriver::Current() { return g_current; }

void EFIAPI BootVariableDriver::ReadyFunction() {
  if (g_current) ++g_current->ready_calls_;
}

BootVariableDriver::BootVariableDriver(smm::SmmCore& core, const BootVariableDriverOptions& options)
    : core_(core), options_(options) {
  auto& pool = core_.BootPool();
  context_ = pool.Allocate(sizeof(BOOT_STORE_CONTEXT), 8, false);
  sync_ = pool.Allocate(8, 8, false);
  nv_ = pool.Allocate(options_.nv_size, 8, false);
  volatile_ = pool.Allocate(options_.volatile_size, 8, false);
  // Both copies are filled with 0xFF, as erased flash reads, before any header or record goes in.
  std::memset(NvCopy(), 0xFF, options_.nv_size);
  std::memset(VolatileCopy(), 0xFF, options_.volatile_size);
  std::memset(SyncFlags(), 0, 2);
  *Context() = BOOT_STORE_CONTEXT{nv_, options_.nv_size, options_.nv_records_offset, volatile_, options_.volatile_size};
  // With an offset of 0 the records begin at the first byte, where a header would overlap them, so
  // it is written only when the offset leaves room in front.
  if (options_.nv_records_offset != 0) AreaWriteHeader(NvCopy(), options_.nv_size, AREA_STORED_IN_USE);
  previous_ = g_current;
  g_current = this;
  saved_get_ = core_.RuntimeServices()->GetVariable;
  core_.RuntimeServices()->GetVariable = BootGetVariable;
  if (options_.publish_mailbox) {
    NVRAM_MAILBOX mailbox{};
    mailbox.StoreContext = context_;
    mailbox.SyncFlags = sync_;
    mailbox.Merge = options_.merge ? 1 : 0;
    // The ready function is code of this stand-in: its address is the host
    // function's, taken back to a "physical" value by the one conversion.
    mailbox.ReadyFunction = core_.PhysicalAddress(reinterpret_cast<const void*>(&BootVariableDriver::ReadyFunction));
    std::vector<uint8_t> bytes(sizeof mailbox);
    std::memcpy(bytes.data(), &mailbox, sizeof mailbox);
    // This comes last because the mailbox carries addresses allocated above and needs a prepared
    // store. Its attributes lack the non-volatile bit, so it lands in the volatile copy, where the
    // GetVariable hook finds it.
    Preload(u"NvramMailBox", kMailboxGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, bytes);
  }
}

BootVariableDriver::~BootVariableDriver() {
  core_.RuntimeServices()->GetVariable = saved_get_;
  g_current = previous_;
}

uint8_t* BootVariableDriver::SyncFlags() { return static_cast<uint8_t*>(core_.HostPointer(sync_)); }
uint8_t* BootVariableDriver::NvCopy() { return static_cast<uint8_t*>(core_.HostPointer(nv_)); }
uint8_t* BootVariableDriver::VolatileCopy() { return static_cast<uint8_t*>(core_.HostPointer(volatile_)); }
BOOT_STORE_CONTEXT* BootVariableDriver::Context() { return static_cast<BOOT_STORE_CONTEXT*>(core_.HostPointer(context_)); }

void BootVariableDriver::Preload(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                                 const std::vector<uint8_t>& data) {
  const bool nv = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  NVRAM_STORE store = nv ? OpenCopy(NvCopy(), options_.nv_size, options_.nv_records_offset, STORE_PROP_NON_VOLATILE)
                         : OpenCopy(VolatileCopy(), options_.volatile_size, 0, 0);
  NVAR_WRITE write{};
  write.Name = name.c_str();
  write.Guid = &guid;
  write.Attributes = attributes;
  write.Data = data.data();
  write.DataSize = data.size();
  WriteNewRecord(&store, &write);
}

std::optional<std::vector<uint8_t>> BootVariableDriver::ReadCopy(const std::u16string& name, const EFI_GUID& guid) {
  // While this flag is 1 every read comes back empty, the mailbox included, and the hook answers
  // EFI_NOT_FOUND.
  if (SyncFlags()[SYNC_COPIES_INVALID] == 1) return std::nullopt;
  NVRAM_STORE stores[] = {OpenCopy(VolatileCopy(), options_.volatile_size, 0, 0),
                          OpenCopy(NvCopy(), options_.nv_size, options_.nv_records_offset, STORE_PROP_NON_VOLATILE)};
  // The volatile copy is searched first, so a name present in both copies yields the volatile
  // value.
  for (NVRAM_STORE& store : stores) {
    UINT8* first = StoreFindVariable(&store, name.c_str(), &guid);
    if (!first) continue;
    NVAR_VIEW last;
    // The record that matched need not hold the current data, so the view is taken of its last
    // version. The bytes are then copied out, and the result does not depend on later writes to
    // the store.
    RecordView(&store, RecordLastVersion(&store, first), &last);
    return std::vector<uint8_t>(last.Data, last.Data + last.DataSize);
  }
  return std::nullopt;
}

}  // namespace sim::oem
