#include "firmware/runtime/SharedRegistry.h"

#include "firmware/runtime/ModuleRuntime.h"

namespace {

SHARED_DATA_REGISTRY gOwnRegistry;

VOID AppendTail(LIST_ENTRY* Head, LIST_ENTRY* Node) {
  Node->ForwardLink = Head;
  Node->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Node;
  Head->BackLink = Node;
}

// Carried-record HOB data (GUID D97D161A-...), as the pre-memory phase leaves it:
//   +0  CARRIED_DATA_HEADER (16 bytes): Signature "HEAP", 4 bytes, Size,
//       Type, Carry, 2 bytes
//   +16 Size payload bytes
// A record is taken over only when the HOB really holds the header and the
// whole payload.
VOID TakeOverCarriedRecords(LIST_ENTRY* Head) {
  VOID* Hob = GetHobList();
  if (Hob == nullptr) return;
  while (!EFI_ERROR(GetNextGuidHob(&gCarriedDataHobGuid, &Hob))) {
    const auto* Header = static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(CARRIED_DATA_HEADER)) continue;
    const UINTN DataLength = Header->HobLength - sizeof(EFI_HOB_GUID_TYPE);
    const auto* Record =
        reinterpret_cast<const CARRIED_DATA_HEADER*>(static_cast<const UINT8*>(Hob) + sizeof(EFI_HOB_GUID_TYPE));
    if (Record->Signature != CARRIED_DATA_SIGNATURE || Record->Carry != 1) continue;
    if (Record->Size > DataLength - sizeof(CARRIED_DATA_HEADER)) continue;
    auto* Node = static_cast<SHARED_DATA_NODE*>(AllocatePool(Record->Size + sizeof(SHARED_DATA_NODE)));
    if (Node == nullptr) {
      DeadLoopWithCode(Record->Type == 8 ? HALT_NO_POOL_CARRIED_TYPE8 : HALT_NO_POOL_CARRIED_OTHER);
      continue;
    }
    CopyMem(&Node->Header, Record, sizeof(CARRIED_DATA_HEADER));
    AppendTail(Head, &Node->Link);
    CopyMem(Node + 1, Record + 1, Record->Size);
  }
}

}  // namespace

VOID BindSharedRegistry() {
  VOID* Found = nullptr;
  if (gModule.BootServices->LocateProtocol(&gSharedDataRegistryProtocolGuid, nullptr, &Found) == EFI_SUCCESS &&
      Found != nullptr) {
    gModule.RegistryHead = &static_cast<SHARED_DATA_REGISTRY*>(Found)->Head;
    return;
  }
  gOwnRegistry.Revision = SHARED_DATA_REGISTRY_REVISION;
  gOwnRegistry.Head.ForwardLink = &gOwnRegistry.Head;
  gOwnRegistry.Head.BackLink = &gOwnRegistry.Head;
  gModule.RegistryHead = &gOwnRegistry.Head;
  TakeOverCarriedRecords(&gOwnRegistry.Head);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gModule.BootServices->InstallProtocolInterface(&Handle, &gSharedDataRegistryProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &gOwnRegistry)))
    DeadLoopWithCode(HALT_REGISTRY_INSTALL_FAILED);
}
