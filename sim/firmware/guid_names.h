// Readable names of the GUIDs the platform knows, for the trace and the report.
#pragma once

#include <string>

#include "../../driver/uefi/UefiBase.h"

namespace sim {

std::string GuidName(const EFI_GUID &guid);
std::string GuidText(const EFI_GUID &guid);
// Lets a later subsystem name its own GUIDs (protocols it installs).
void RegisterGuidName(const EFI_GUID &guid, const std::string &name);

} // namespace sim
