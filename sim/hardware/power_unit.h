// The SoC power unit as the host sees it over the sideband message bus (port 0x04): a file
// of 32-bit registers addressed by the full 32-bit register number, and the unit's share of
// I2C bus 6, which it drives itself and arbitrates through a hardware semaphore.
//
// Modelled:
// - The registers the platform's firmware reaches: the thermal configuration block (0x02,
//   0x03, 0x80, 0x88, 0x89, 0x8C, 0xB0, 0xB2, 0xB8 to 0xBD), 0x06 and 0x07, the block 0x104 to
//   0x10E and the read-only 0x137. A register number outside this map is a recorded fault and
//   reads as 0; a sideband access is always the whole 32-bit register.
// - 0x104 bit 8 (scenario: semaphore_required): bus-6 accesses of the host must hold the
//   semaphore. The other bits of 0x104 are storage.
// - 0x10E, the bus-6 semaphore. Bit 1 is the host's request, kept as written. A write with
//   bit 1 set while the bus is not granted is a request: the unit grants (sets bit 0) once the
//   scenario's grant latency has passed on the virtual clock, or never; a write that clears
//   bit 1 before then withdraws the request, and no grant follows. A write that clears
//   bit 0 while it is set gives the bus back (the request bit it carries is not a new request,
//   which is how the host can give back and leave bit 1 set). The host cannot set bit 0. A
//   scenario may start with bit 0 set: an earlier boot phase left the bus granted to the host.
// - The unit's own bus-6 traffic (scenario: own_traffic_period_ns, own_traffic_length_ns;
//   none by default): while 0x104 bit 8 is set and the bus is not granted to the host, the
//   unit drives bus 6 for the first length ns of every period. A START of the host while the
//   unit's transfer is on the wire loses arbitration (the I2C controller aborts it).
// - Arbitration: the unit watches the host's activity on bus 6, from each START to the end of
//   its STOP. While 0x104 bit 8 is set, a stretch of activity that is not wholly inside one
//   grant is an arbitration violation, recorded as a machine fault and in violations(): a
//   START without the grant, or a grant given back while the host's transfer is still on the
//   wire. The grant's history is kept, so a controller that catches up with its wire late is
//   judged by the wire's times.
// - A grant the host still holds when the entry point or the ready-to-boot handler returns
//   is a fault (CheckGivenBack): the unit could never use its bus again.
// Not modelled: what the unit's own transfers carry (only when they occupy the bus), the
// meaning of the thermal registers (they are storage, and their writes are kept for the
// report), and any sideband port other than 0x04 (the host bridge faults those).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "register_bank.h"

namespace sim {

class Machine;

struct PowerUnitWrite {
  uint64_t time_ns;
  uint32_t reg;
  uint32_t value;
};

struct ArbitrationViolation {
  uint64_t time_ns;
  uint8_t bus;
};

class PowerUnit {
public:
  static constexpr uint8_t kPort = 0x04;
  static constexpr uint32_t kBusPolicy = 0x104;
  static constexpr uint32_t kSemaphoreRequired = 0x100;
  static constexpr uint32_t kSemaphore = 0x10E;
  static constexpr uint32_t kGrant = 0x1;
  static constexpr uint32_t kRequest = 0x2;
  static constexpr uint8_t kSharedBus = 6;

  explicit PowerUnit(Machine &machine);
  // Registers at their power-on values (a value the scenario gives for a register the unit
  // does not have is recorded as its fault), no request, grant, write or violation.
  void PowerOn();

  // Whether the unit decodes this register number (used to check scenarios too).
  static bool Decodes(uint32_t reg);

  // One sideband access, as the host bridge performs it.
  uint32_t Read(uint32_t reg);
  void Write(uint32_t reg, uint32_t value);

  // Register value now, without an access (no fault for an unknown number: nullopt).
  std::optional<uint32_t> Peek(uint32_t reg);
  bool granted();
  // Every sideband write in order, semaphore writes included.
  const std::vector<PowerUnitWrite> &writes() const { return writes_; }
  const std::vector<ArbitrationViolation> &violations() const { return violations_; }
  // Times at which the host's requests were granted.
  const std::vector<uint64_t> &grants() const { return grants_; }

  // The host's bus activity, as the I2C controllers put it on the wire (times are the wire's).
  void OnHostStart(uint8_t bus, uint64_t at_ns);
  void OnHostStop(uint8_t bus, uint64_t at_ns);
  // Whether the unit's own transfer occupies bus at at_ns.
  bool OwnTransferAt(uint8_t bus, uint64_t at_ns);
  // Records a fault when the host still holds the grant; `when` names what just returned.
  void CheckGivenBack(const std::string &when);
  // What had returned each time the host still held the grant (CheckGivenBack).
  const std::vector<std::string> &held_at_returns() const { return held_at_returns_; }

  // Each stretch of time the bus was granted to the host, in order.
  struct GrantSpan {
    uint64_t from_ns;
    uint64_t to_ns; // kHeld while the host holds the bus
  };
  static constexpr uint64_t kHeld = UINT64_MAX;
  const std::vector<GrantSpan> &grant_spans() {
    Settle();
    return grant_spans_;
  }

private:
  void Settle(); // applies a grant that is due by now
  void WriteSemaphore(const BankAccess &access, uint32_t value);
  bool Required() const;
  bool GrantedAt(uint64_t at_ns);
  bool GrantCovers(uint64_t from_ns, uint64_t to_ns);
  void RecordViolation(uint64_t at_ns, const std::string &what);

  Machine &machine_;
  RegisterBank registers_;
  bool request_pending_;
  uint64_t grant_at_ns_;
  std::vector<PowerUnitWrite> writes_;
  std::vector<ArbitrationViolation> violations_;
  std::vector<std::string> held_at_returns_;
  std::vector<uint64_t> grants_;
  std::vector<GrantSpan> grant_spans_;
  // The host's stretch of activity on bus 6 now on the wire, and whether it was judged already.
  std::optional<uint64_t> host_stretch_start_ns_;
  bool host_stretch_judged_;
};

} // namespace sim
