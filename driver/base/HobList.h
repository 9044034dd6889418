// The walk of the HOB list the earlier boot phase hands over.
#pragma once

#include "../uefi/PiHob.h"

// Returns the first GUID-extension HOB named Guid, starting with HobStart itself, or null
// at the end of the list. A corrupt list ends the walk with no match: a length below the
// header (the walk would never advance), not a multiple of 8 (HOBs are 8-byte aligned), or
// too short for a GUID HOB's name. When the list starts with a hand-off table, nothing past
// the end-of-list HOB it records is read: a HOB reaching past it ends the walk as well. A
// recorded end before the hand-off table's own end is that of a copy the list was moved from,
// and bounds nothing.
EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, VOID *HobStart);
