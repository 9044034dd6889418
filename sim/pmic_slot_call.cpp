#include "pmic_slot_call.h"

#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include "../driver/pmic/PmicOps.h"
#include "../driver/pmic/RegInit.h"
#include "core/user_text.h"
#include "driver_scope.h"
#include "emulator/emulator.h"
#include "firmware/loaded_image.h"
#include "hardware/native_run.h"
#include "pmic_slots.h"

namespace sim {

namespace {

struct SlotOutcome {
  std::optional<uint64_t> result;
  std::vector<std::pair<std::string, uint64_t>> outputs;
};

// How a slot is reached: natively for the host build, in the CPU emulator for the firmware
// image, whose code and output arguments must then lie in memory the image can address.
class SlotContext {
public:
  explicit SlotContext(Emulator *emulator) : emulator_(emulator) {}

  template <typename R, typename... A, typename... V> R Call(R (*fn)(A...), V... values) {
    if (emulator_ == nullptr) {
      if constexpr (std::is_void_v<R>) {
        RunNative([&] { fn(static_cast<A>(values)...); });
        return;
      } else {
        R result{}; // stays 0 when the machine halts the slot
        RunNative([&] { result = fn(static_cast<A>(values)...); });
        return result;
      }
    }
    const uint64_t raw[] = {0, Raw(static_cast<A>(values))...};
    const uint64_t result = emulator_->Call(reinterpret_cast<uintptr_t>(fn),
                                            std::span<const uint64_t>(raw + 1, sizeof...(A)));
    if constexpr (!std::is_void_v<R>) {
      return static_cast<R>(result); // a narrow result is the low bits of RAX
    }
  }

  // Room for count zeroed objects of T the slot reads or writes through a pointer.
  template <typename T> T *New(size_t count = 1) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t *base = emulator_ != nullptr ? emulator_->scratch() : host_memory_;
    const size_t start = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
    if (start + count * sizeof(T) > Emulator::kScratchSize) {
      throw PmicSlotError("too many arguments for one call");
    }
    used_ = start + count * sizeof(T);
    std::memset(base + start, 0, count * sizeof(T));
    return reinterpret_cast<T *>(base + start);
  }

private:
  template <typename T> static uint64_t Raw(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(value);
    } else {
      return static_cast<uint64_t>(value);
    }
  }

  Emulator *emulator_;
  alignas(16) uint8_t host_memory_[Emulator::kScratchSize];
  size_t used_ = 0;
};

using Args = std::vector<std::string>;
using SlotInvoker = std::function<SlotOutcome(const Args &, SlotContext &)>;

// An argument as a scenario writes an unsigned integer (decimal or 0x hex, no sign, spaces or
// leading zeros), within the width of the parameter it is for; what names it in a message.
uint64_t Number(const std::string &text, uint64_t max, const std::string &what) {
  if (const std::optional<uint64_t> value = ParseUnsignedText(text, max)) {
    return *value;
  }
  throw PmicSlotError(what + " '" + Shortened(text, kShownValueChars) +
                      "': expected an integer from 0 to " + std::to_string(max) +
                      " (decimal, or 0x hex)");
}

std::string ArgumentName(size_t index) {
  return "argument " + std::to_string(index + 1);
}

// Argument index for a parameter of type T.
template <typename T> T Argument(const Args &args, size_t index) {
  static_assert(std::is_unsigned_v<T>, "every value parameter of a slot is unsigned");
  return static_cast<T>(Number(args[index], std::numeric_limits<T>::max(), ArgumentName(index)));
}

void ExpectArgs(const Args &args, size_t most) {
  if (args.size() > most) {
    throw PmicSlotError("the slot takes at most " + std::to_string(most) + " arguments");
  }
}

// Argument index for a parameter of type T, or fallback when it is not given.
template <typename T> T ArgumentOr(const Args &args, size_t index, T fallback) {
  return index < args.size() ? Argument<T>(args, index) : fallback;
}

template <typename R, typename Call> SlotOutcome Run(Call call) {
  SlotOutcome outcome;
  if constexpr (std::is_void_v<R>) {
    call();
  } else {
    outcome.result = static_cast<uint64_t>(call());
  }
  return outcome;
}

template <typename R> SlotInvoker Bind(R (*fn)()) {
  if (fn == nullptr) {
    return nullptr;
  }
  return [fn](const Args &args, SlotContext &context) {
    ExpectArgs(args, 0);
    return Run<R>([&] { return context.Call(fn); });
  };
}

// Slots with value arguments: UINT8 Register, UINT8 Value, UINT8 Mode, UINT8 Saved, UINT32.
template <typename R, typename A>
requires std::is_integral_v<A> SlotInvoker Bind(R (*fn)(A)) {
  if (fn == nullptr) {
    return nullptr;
  }
  return [fn](const Args &args, SlotContext &context) {
    if (args.size() != 1) {
      throw PmicSlotError("the slot takes one argument");
    }
    const auto a = Argument<A>(args, 0);
    return Run<R>([&] { return context.Call(fn, a); });
  };
}

template <typename R> SlotInvoker Bind(R (*fn)(UINT8, UINT8)) {
  if (fn == nullptr) {
    return nullptr;
  }
  return [fn](const Args &args, SlotContext &context) {
    if (args.size() != 2) {
      throw PmicSlotError("the slot takes two arguments");
    }
    const auto a = Argument<UINT8>(args, 0);
    const auto b = Argument<UINT8>(args, 1);
    return Run<R>([&] { return context.Call(fn, a, b); });
  };
}

// Slots with one output argument; its initial content may be given.
template <typename R, typename T>
requires std::is_integral_v<T> SlotInvoker Bind(R (*fn)(T *)) {
  if (fn == nullptr) {
    return nullptr;
  }
  return [fn](const Args &args, SlotContext &context) {
    ExpectArgs(args, 1);
    T *out = context.New<T>();
    *out = ArgumentOr<T>(args, 0, 0);
    SlotOutcome outcome = Run<R>([&] { return context.Call(fn, out); });
    outcome.outputs.push_back({"out", static_cast<uint64_t>(*out)});
    return outcome;
  };
}

template <typename R> SlotInvoker Bind(R (*fn)(UINT8 *, UINT8 *)) {
  if (fn == nullptr) {
    return nullptr;
  }
  return [fn](const Args &args, SlotContext &context) {
    ExpectArgs(args, 2);
    UINT8 *first = context.New<UINT8>();
    UINT8 *second = context.New<UINT8>();
    *first = ArgumentOr<UINT8>(args, 0, 0);
    *second = ArgumentOr<UINT8>(args, 1, 0);
    SlotOutcome outcome = Run<R>([&] { return context.Call(fn, first, second); });
    outcome.outputs.push_back({"Id", *first});
    outcome.outputs.push_back({"SubId", *second});
    return outcome;
  };
}

// The fields of a "register:mode:mask:value" record, each with the width of its field.
struct RecordField {
  const char *name;
  uint64_t max;
};
constexpr RecordField kRecordFields[] = {
    {"register", std::numeric_limits<decltype(PMIC_REG_INIT::Register)>::max()},
    {"mode", std::numeric_limits<decltype(PMIC_REG_INIT::Mode)>::max()},
    {"mask", std::numeric_limits<decltype(PMIC_REG_INIT::Mask)>::max()},
    {"value", std::numeric_limits<decltype(PMIC_REG_INIT::Value)>::max()},
};

// Argument index as a record; what names it in a message.
PMIC_REG_INIT ParseRecord(const std::string &text, size_t index) {
  std::vector<std::string> parts;
  for (size_t begin = 0;;) {
    const size_t end = text.find(':', begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  const std::string what = ArgumentName(index);
  if (parts.size() != std::size(kRecordFields)) {
    throw PmicSlotError(what + " '" + Shortened(text, kShownValueChars) +
                        "': expected a register:mode:mask:value record");
  }
  uint64_t fields[std::size(kRecordFields)];
  for (size_t i = 0; i < std::size(kRecordFields); i++) {
    fields[i] = Number(parts[i], kRecordFields[i].max, what + " " + kRecordFields[i].name);
  }
  return {.Register = static_cast<UINT8>(fields[0]),
          .Mode = static_cast<UINT32>(fields[1]),
          .Mask = static_cast<UINT8>(fields[2]),
          .Value = static_cast<UINT8>(fields[3])};
}

SlotInvoker Bind(EFI_STATUS (*fn)(const PMIC_REG_INIT *, UINT32)) {
  if (fn == nullptr) {
    return nullptr;
  }
  return [fn](const Args &args, SlotContext &context) {
    PMIC_REG_INIT *records = context.New<PMIC_REG_INIT>(args.size());
    for (size_t i = 0; i < args.size(); i++) {
      records[i] = ParseRecord(args[i], i);
    }
    return Run<EFI_STATUS>([&] {
      return context.Call(fn, static_cast<const PMIC_REG_INIT *>(records),
                          static_cast<UINT32>(args.size()));
    });
  };
}

// Where slot index of the table points: the slots follow the header in slot order.
const void *SlotAddress(const PMIC_OPS &ops, ptrdiff_t index) {
  uint64_t slot = 0;
  std::memcpy(&slot,
              reinterpret_cast<const uint8_t *>(&ops) + PMIC_OPS_HEADER_SIZE +
                  static_cast<size_t>(index) * sizeof(slot),
              sizeof(slot));
  return reinterpret_cast<const void *>(static_cast<uintptr_t>(slot));
}

struct SlotDescriptor {
  const char *name;
  SlotResult kind;
  SlotInvoker (*bind)(const PMIC_OPS &ops);
};

const SlotDescriptor kSlots[] = {
#define PMIC_SLOT_DESCRIPTOR(Name, Type, Result)                                                   \
  {#Name, SlotResult::Result, [](const PMIC_OPS &ops) { return Bind(ops.Name); }},
    PMIC_OPS_SLOTS(PMIC_SLOT_DESCRIPTOR)
#undef PMIC_SLOT_DESCRIPTOR
};
static_assert(std::size(kSlots) == PMIC_OPS_SLOT_COUNT);

} // namespace

std::vector<std::string> PmicSlotNames() {
  return {std::begin(kPmicSlotNames), std::end(kPmicSlotNames)};
}

std::string PmicSlotNameList() {
  std::string joined;
  for (size_t i = 0; i < std::size(kPmicSlotNames); ++i) {
    joined += i == 0 ? "" : (i + 1 == std::size(kPmicSlotNames) ? " and " : ", ");
    joined += kPmicSlotNames[i];
  }
  return joined;
}

PmicSlotCall CallPmicSlot(Platform &platform, const std::string &name, const Args &args) {
  const SlotDescriptor *slot = nullptr;
  for (const SlotDescriptor &candidate : kSlots) {
    if (name == candidate.name) {
      slot = &candidate;
    }
  }
  if (slot == nullptr) {
    throw PmicSlotError("no slot named '" + Shortened(name, kShownNameChars) + "'; the slots are " +
                        PmicSlotNameList());
  }
  if (platform.image() == nullptr) {
    throw PmicSlotError("no driver image is loaded");
  }
  const LoadedImage &image = *platform.image();
  const void *selected = image.Symbol("mPmicOps");
  const PMIC_OPS *table = nullptr;
  PMIC_OPS ops{};
  PmicSlotCall call{.slot = name, .kind = slot->kind};
  DriverScope driver(platform);
  // The table and the slot are read where the image could read them, and the slot is called
  // only when it points into the image's code: a damaged image stops, it does not crash.
  const std::string reader = "--call " + name + ": ";
  if (selected != nullptr &&
      (!image.Read(selected, &table, reader + "mPmicOps") ||
       (table != nullptr && !image.Read(table, &ops, reader + "the PMIC_OPS table")))) {
    call.returned = false;
    return call;
  }
  if (table == nullptr) {
    throw PmicSlotError("the image selected no PMIC operations table");
  }
  SlotInvoker invoke = slot->bind(ops);
  if (!invoke) {
    throw PmicSlotError("slot " + name + " of the selected table is null");
  }
  if (!image.IsCode(SlotAddress(ops, slot - kSlots), reader + "slot " + name)) {
    call.returned = false;
    return call;
  }
  call.trace_start = platform.trace().size();
  const uint64_t start = platform.machine().now_ns();
  SlotContext context(platform.emulator());
  SlotOutcome outcome;
  try {
    outcome = invoke(args, context);
  } catch (const PmicSlotError &error) { // the arguments, read before the slot is called
    throw PmicSlotError(name + ": " + error.what());
  }
  call.elapsed_ns = platform.machine().now_ns() - start;
  call.trace_end = platform.trace().size();
  call.returned = !platform.image_stopped();
  call.result = call.returned ? outcome.result : std::nullopt;
  call.outputs = std::move(outcome.outputs);
  return call;
}

} // namespace sim
