// The walk of the HOB list the earlier boot phase hands over.
#pragma once

#include "../uefi/PiHob.h"

// Returns the first GUID-extension HOB named Guid, starting with HobStart itself, or null
// at the end of the list. A HOB returned is long enough for its whole name, and lies wholly
// within the list's recorded end when it has one (below). A corrupt list ends the walk with no
// match: a length below the header (the walk would never advance) or not a multiple of 8 (HOBs are
// 8-byte aligned). A GUID HOB too short for its name (below 24 bytes) is passed over: its name is
// neither read nor matched, since the bytes where it would lie are the next HOB's, and the walk
// goes on there. When the list starts with a hand-off table, nothing past the end-of-list HOB it
// records is read: a HOB reaching past it ends the walk, and so does a hand-off table too short to
// hold that record. A recorded end before the hand-off table's own end (at its very address
// included) is that of a copy the list was moved from, and bounds nothing.
EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, VOID *HobStart);
