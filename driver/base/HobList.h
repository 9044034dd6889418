// The walk of the HOB list the earlier boot phase hands over.
#pragma once

#include "../uefi/PiHob.h"

// Returns the first GUID-extension HOB named Guid, starting with HobStart itself, or null
// at the end of the list. A HOB whose length is below its own header ends the walk too:
// such a list is corrupt and following it would never advance.
EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, VOID *HobStart);
