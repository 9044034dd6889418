// Every function member of the boot- and runtime-services tables, in table order, with its
// name: the firmware fills the tables through this list, and an emulator running the firmware
// image walks the same list to point each member at a trap of its own.
#pragma once

#include <cstddef>
#include <iterator>

#include "../../driver/uefi/UefiTables.h"

namespace sim {

inline constexpr const char *kBootServiceNames[] = {"RaiseTPL",
                                                    "RestoreTPL",
                                                    "AllocatePages",
                                                    "FreePages",
                                                    "GetMemoryMap",
                                                    "AllocatePool",
                                                    "FreePool",
                                                    "CreateEvent",
                                                    "SetTimer",
                                                    "WaitForEvent",
                                                    "SignalEvent",
                                                    "CloseEvent",
                                                    "CheckEvent",
                                                    "InstallProtocolInterface",
                                                    "ReinstallProtocolInterface",
                                                    "UninstallProtocolInterface",
                                                    "HandleProtocol",
                                                    "Reserved",
                                                    "RegisterProtocolNotify",
                                                    "LocateHandle",
                                                    "LocateDevicePath",
                                                    "InstallConfigurationTable",
                                                    "LoadImage",
                                                    "StartImage",
                                                    "Exit",
                                                    "UnloadImage",
                                                    "ExitBootServices",
                                                    "GetNextMonotonicCount",
                                                    "Stall",
                                                    "SetWatchdogTimer",
                                                    "ConnectController",
                                                    "DisconnectController",
                                                    "OpenProtocol",
                                                    "CloseProtocol",
                                                    "OpenProtocolInformation",
                                                    "ProtocolsPerHandle",
                                                    "LocateHandleBuffer",
                                                    "LocateProtocol",
                                                    "InstallMultipleProtocolInterfaces",
                                                    "UninstallMultipleProtocolInterfaces",
                                                    "CalculateCrc32",
                                                    "CopyMem",
                                                    "SetMem",
                                                    "CreateEventEx"};
static_assert(std::size(kBootServiceNames) == 44);

inline constexpr const char *kRuntimeServiceNames[] = {"GetTime",
                                                       "SetTime",
                                                       "GetWakeupTime",
                                                       "SetWakeupTime",
                                                       "SetVirtualAddressMap",
                                                       "ConvertPointer",
                                                       "GetVariable",
                                                       "GetNextVariableName",
                                                       "SetVariable",
                                                       "GetNextHighMonotonicCount",
                                                       "ResetSystem",
                                                       "UpdateCapsule",
                                                       "QueryCapsuleCapabilities",
                                                       "QueryVariableInfo"};
static_assert(std::size(kRuntimeServiceNames) == 14);

// Calls visit.template operator()<Index>(member) for each function member of the boot-services
// table, Index being its position in kBootServiceNames (the Reserved pointer is no function).
template <typename Visit> void ForEachBootServiceSlot(EFI_BOOT_SERVICES &bs, Visit &&visit) {
  visit.template operator()<0>(bs.RaiseTPL);
  visit.template operator()<1>(bs.RestoreTPL);
  visit.template operator()<2>(bs.AllocatePages);
  visit.template operator()<3>(bs.FreePages);
  visit.template operator()<4>(bs.GetMemoryMap);
  visit.template operator()<5>(bs.AllocatePool);
  visit.template operator()<6>(bs.FreePool);
  visit.template operator()<7>(bs.CreateEvent);
  visit.template operator()<8>(bs.SetTimer);
  visit.template operator()<9>(bs.WaitForEvent);
  visit.template operator()<10>(bs.SignalEvent);
  visit.template operator()<11>(bs.CloseEvent);
  visit.template operator()<12>(bs.CheckEvent);
  visit.template operator()<13>(bs.InstallProtocolInterface);
  visit.template operator()<14>(bs.ReinstallProtocolInterface);
  visit.template operator()<15>(bs.UninstallProtocolInterface);
  visit.template operator()<16>(bs.HandleProtocol);
  visit.template operator()<18>(bs.RegisterProtocolNotify);
  visit.template operator()<19>(bs.LocateHandle);
  visit.template operator()<20>(bs.LocateDevicePath);
  visit.template operator()<21>(bs.InstallConfigurationTable);
  visit.template operator()<22>(bs.LoadImage);
  visit.template operator()<23>(bs.StartImage);
  visit.template operator()<24>(bs.Exit);
  visit.template operator()<25>(bs.UnloadImage);
  visit.template operator()<26>(bs.ExitBootServices);
  visit.template operator()<27>(bs.GetNextMonotonicCount);
  visit.template operator()<28>(bs.Stall);
  visit.template operator()<29>(bs.SetWatchdogTimer);
  visit.template operator()<30>(bs.ConnectController);
  visit.template operator()<31>(bs.DisconnectController);
  visit.template operator()<32>(bs.OpenProtocol);
  visit.template operator()<33>(bs.CloseProtocol);
  visit.template operator()<34>(bs.OpenProtocolInformation);
  visit.template operator()<35>(bs.ProtocolsPerHandle);
  visit.template operator()<36>(bs.LocateHandleBuffer);
  visit.template operator()<37>(bs.LocateProtocol);
  visit.template operator()<38>(bs.InstallMultipleProtocolInterfaces);
  visit.template operator()<39>(bs.UninstallMultipleProtocolInterfaces);
  visit.template operator()<40>(bs.CalculateCrc32);
  visit.template operator()<41>(bs.CopyMem);
  visit.template operator()<42>(bs.SetMem);
  visit.template operator()<43>(bs.CreateEventEx);
}

// The same for the runtime-services table, Index into kRuntimeServiceNames.
template <typename Visit> void ForEachRuntimeServiceSlot(EFI_RUNTIME_SERVICES &rt, Visit &&visit) {
  visit.template operator()<0>(rt.GetTime);
  visit.template operator()<1>(rt.SetTime);
  visit.template operator()<2>(rt.GetWakeupTime);
  visit.template operator()<3>(rt.SetWakeupTime);
  visit.template operator()<4>(rt.SetVirtualAddressMap);
  visit.template operator()<5>(rt.ConvertPointer);
  visit.template operator()<6>(rt.GetVariable);
  visit.template operator()<7>(rt.GetNextVariableName);
  visit.template operator()<8>(rt.SetVariable);
  visit.template operator()<9>(rt.GetNextHighMonotonicCount);
  visit.template operator()<10>(rt.ResetSystem);
  visit.template operator()<11>(rt.UpdateCapsule);
  visit.template operator()<12>(rt.QueryCapsuleCapabilities);
  visit.template operator()<13>(rt.QueryVariableInfo);
}

} // namespace sim
