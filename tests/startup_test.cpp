// Start-up: the HOB walk and the copy helper are pure and tested directly; the selection of
// the platform record and the PMIC table is tested on booted images, through the symbols the
// image exports for inspection.
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <sys/mman.h>
#include <unistd.h>

#include "driver/base/ByteAccess.h"
#include "driver/base/HobList.h"
#include "driver/pmic/PmicOps.h"
#include "driver/uefi/PlatformProtocols.h"
#include "sim/firmware/hob_builder.h"
#include "support/platform_test.h"

namespace {

using sim::HobBuilder;

constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

std::vector<uint8_t> Info(uint8_t board, uint32_t pmic_type) {
  return sim::BuildPlatformInfo(board, pmic_type, 0xC0);
}

// The list as it lies in its own buffer, the hand-off table naming its end.
std::vector<uint8_t> Placed(const HobBuilder &hobs) {
  std::vector<uint8_t> list(hobs.bytes().size());
  const std::vector<uint8_t> placed = hobs.PlacedAt(reinterpret_cast<uintptr_t>(list.data()));
  std::copy(placed.begin(), placed.end(), list.begin());
  return list;
}

// A readable page with an unreadable one after it, for HOB lists laid to end where the readable
// page ends: a walk that reads any byte past such a list faults. Walk turns that fault, and a
// walk that never ends (a length that does not advance it), stopped by an alarm, into an
// outcome the test reports instead of crashing or hanging the suite.
class GuardedWalk {
public:
  enum class Outcome { Returned, ReadPastTheList, DidNotReturn };
  friend std::ostream &operator<<(std::ostream &out, Outcome outcome) {
    const char *const names[] = {"returned", "read past the list", "did not return"};
    return out << names[static_cast<int>(outcome)];
  }
  struct Result {
    Outcome outcome;
    EFI_HOB_GUID_TYPE *found;
  };

  // Maps the readable page and the guard page after it.
  GuardedWalk() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void *pages =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED ||
        mprotect(static_cast<uint8_t *>(pages) + page_, page_, PROT_NONE) != 0) {
      ADD_FAILURE() << "cannot map a guarded page";
      pages = nullptr;
    }
    pages_ = static_cast<uint8_t *>(pages);
  }
  ~GuardedWalk() {
    if (pages_ != nullptr) {
      munmap(pages_, 2 * page_);
    }
  }
  GuardedWalk(const GuardedWalk &) = delete;
  GuardedWalk &operator=(const GuardedWalk &) = delete;

  bool ready() const { return pages_ != nullptr; }
  // Where a list of size bytes starts when it ends at the guard page.
  uint8_t *StartFor(size_t size) const { return pages_ + page_ - size; }
  // Lays the bytes so that they end at the guard page; returns where they start.
  uint8_t *Lay(const std::vector<uint8_t> &bytes) const {
    uint8_t *start = StartFor(bytes.size());
    std::copy(bytes.begin(), bytes.end(), start);
    return start;
  }

  // Runs FindGuidHob on the list at start, under the guard and the alarm.
  static Result Walk(const EFI_GUID &guid, uint8_t *start) {
    struct sigaction stop {};
    stop.sa_handler = Stop;
    sigemptyset(&stop.sa_mask);
    struct sigaction before[std::size(kStopSignals)];
    for (size_t i = 0; i < std::size(kStopSignals); i++) {
      sigaction(kStopSignals[i], &stop, &before[i]);
    }
    Result result{.outcome = Outcome::Returned, .found = nullptr};
    const int signal = sigsetjmp(jump_, 1);
    if (signal == 0) {
      alarm(kWalkLimitSeconds);
      result.found = FindGuidHob(&guid, start);
    } else {
      result = {.outcome = signal == SIGALRM ? Outcome::DidNotReturn : Outcome::ReadPastTheList,
                .found = nullptr};
    }
    alarm(0);
    for (size_t i = 0; i < std::size(kStopSignals); i++) {
      sigaction(kStopSignals[i], &before[i], nullptr);
    }
    return result;
  }

private:
  static constexpr int kStopSignals[] = {SIGSEGV, SIGBUS, SIGALRM};
  static constexpr unsigned kWalkLimitSeconds = 2; // a walk of a few HOBs takes microseconds
  static void Stop(int signal) { siglongjmp(jump_, signal); }
  static inline sigjmp_buf jump_;

  size_t page_;
  uint8_t *pages_ = nullptr;
};

TEST(FindGuidHob, ReturnsTheFirstMatchInListOrder) {
  HobBuilder hobs;
  hobs.AddHandoff().AddGuid(kOtherGuid, {1, 2, 3}).AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 2));
  hobs.AddGuid(PLATFORM_INFO_HOB_GUID, Info(9, 3)).AddEnd();
  std::vector<uint8_t> list = Placed(hobs);
  EFI_HOB_GUID_TYPE *found = FindGuidHob(&PLATFORM_INFO_HOB_GUID, list.data());
  ASSERT_NE(found, nullptr);
  const auto *data = reinterpret_cast<uint8_t *>(found) + sizeof(EFI_HOB_GUID_TYPE);
  EXPECT_EQ(data[PLATFORM_INFO_BOARD_ID_OFFSET], 1);
}

TEST(FindGuidHob, ExaminesTheStartHobItself) {
  HobBuilder hobs;
  hobs.AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 2)).AddEnd();
  std::vector<uint8_t> list = hobs.bytes();
  EXPECT_EQ(FindGuidHob(&PLATFORM_INFO_HOB_GUID, list.data()),
            reinterpret_cast<EFI_HOB_GUID_TYPE *>(list.data()));
}

// Firmware moves the list into DXE memory and leaves the hand-off table's record of its end as
// it was, below the copy: the walk goes on to the end-of-list HOB.
TEST(FindGuidHob, FindsInAListMovedPastTheEndItsHandoffRecords) {
  HobBuilder hobs;
  hobs.AddHandoff().AddGuid(kOtherGuid, {1, 2, 3}).AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 2));
  hobs.AddEnd();
  std::vector<uint8_t> list(hobs.bytes().size());
  const uintptr_t old_copy = reinterpret_cast<uintptr_t>(list.data()) - 0x100000;
  const std::vector<uint8_t> placed = hobs.PlacedAt(old_copy);
  std::copy(placed.begin(), placed.end(), list.begin());
  EXPECT_EQ(FindGuidHob(&PLATFORM_INFO_HOB_GUID, list.data()),
            reinterpret_cast<EFI_HOB_GUID_TYPE *>(list.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) +
                                                  sizeof(EFI_HOB_GUID_TYPE) + 8));
  const EFI_GUID absent = {0x5C0F1A2B, 0x3D4E, 0x4F60, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(FindGuidHob(&absent, list.data()), nullptr);
}

TEST(FindGuidHob, EndsWithNoMatchOnEndNullAndCorruptLengths) {
  struct Case {
    const char *what;
    std::vector<uint8_t> list;
  };
  const std::vector<uint8_t> after_bad =
      HobBuilder().AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0)).AddEnd().bytes();
  auto corrupt = [&](uint16_t length) {
    std::vector<uint8_t> list =
        HobBuilder().AddRaw(EFI_HOB_TYPE_MEMORY_ALLOCATION, length, {}).bytes();
    list.resize(8 * 8, 0); // room the walk could wander into
    list.insert(list.end(), after_bad.begin(), after_bad.end());
    return list;
  };
  // A platform-info HOB right where a misaligned length lands.
  std::vector<uint8_t> misaligned =
      HobBuilder().AddRaw(EFI_HOB_TYPE_MEMORY_ALLOCATION, 12, {0, 0, 0, 0}).bytes();
  misaligned.insert(misaligned.end(), after_bad.begin(), after_bad.end());
  Case cases[] = {
      {"length not a multiple of 8", misaligned},
      {"a HOB reaching past the end the hand-off table records",
       HobBuilder().AddHandoff().AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0)).AddEnd().bytes()},
      {"end of list first",
       HobBuilder().AddEnd().AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0)).bytes()},
      {"only other GUIDs", HobBuilder().AddHandoff().AddGuid(kOtherGuid, {}).AddEnd().bytes()},
      {"zero length", corrupt(0)},
      {"length below the header", corrupt(7)},
  };
  // That hand-off table records its end just past itself, where the platform-info HOB starts.
  std::vector<uint8_t> &past_end = cases[1].list;
  const uint64_t recorded_end =
      reinterpret_cast<uintptr_t>(past_end.data()) + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  std::memcpy(past_end.data() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
              &recorded_end, sizeof(recorded_end));
  for (Case &c : cases) {
    const GuardedWalk::Result result = GuardedWalk::Walk(PLATFORM_INFO_HOB_GUID, c.list.data());
    ASSERT_EQ(result.outcome, GuardedWalk::Outcome::Returned) << c.what;
    EXPECT_EQ(result.found, nullptr) << c.what;
  }
  EXPECT_EQ(FindGuidHob(&PLATFORM_INFO_HOB_GUID, nullptr), nullptr);
}

// A GUID's 16 bytes, as a HOB's payload.
std::vector<uint8_t> NameBytes(const EFI_GUID &guid) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&guid);
  return std::vector<uint8_t>(bytes, bytes + sizeof(EFI_GUID));
}

// A name whose last 8 bytes read as the header of an 8-byte memory-allocation HOB, so that a
// GUID HOB holding only its first 8 bytes, followed by that HOB, seems to carry it whole.
constexpr EFI_GUID kCompletedByAHeader = {
    0x3A5B7C9D,
    0x1E2F,
    0x4A6B,
    {EFI_HOB_TYPE_MEMORY_ALLOCATION, 0, sizeof(EFI_HOB_GENERIC_HEADER), 0, 0, 0, 0, 0}};

// A name whose first 8 bytes read as the end-of-list header: comparing it with the bytes after
// an 8-byte GUID HOB that the end-of-list HOB follows would read on past the list.
constexpr EFI_GUID kBegunByTheEndHeader = {EFI_HOB_TYPE_END_OF_HOB_LIST |
                                               sizeof(EFI_HOB_GENERIC_HEADER) << 16,
                                           0,
                                           0,
                                           {1, 2, 3, 4, 5, 6, 7, 8}};

// Lengths about the header and a GUID HOB's name, hand-off tables that bound the walk or do
// not, and GUID HOBs too short for their names: the walk finds what it should, reads nothing
// past the list and always ends.
TEST(FindGuidHob, LayoutsAtTheEdgesAreWalkedWithinTheList) {
  enum class Record { AtTheEndOfListHob, AtTheHandoffTableItself };
  constexpr int kNone = -1;
  struct Case {
    const char *what;
    HobBuilder hobs;
    const EFI_GUID *guid;
    int found; // index of the HOB found, or kNone
    Record record = Record::AtTheEndOfListHob;
  };
  const std::vector<uint8_t> name = NameBytes(PLATFORM_INFO_HOB_GUID);
  const std::vector<uint8_t> completed = NameBytes(kCompletedByAHeader);
  const std::vector<uint8_t> first_half(completed.begin(),
                                        completed.begin() + sizeof(EFI_GUID) / 2);
  const std::vector<uint8_t> record_bytes(
      sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(EFI_HOB_GENERIC_HEADER) - sizeof(UINT64), 0);
  constexpr uint16_t kShortHandoff = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(UINT64);
  const Case cases[] = {
      {"length 0, a GUID HOB carrying the name",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 0, name)
           .AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0))
           .AddEnd(),
       &PLATFORM_INFO_HOB_GUID, kNone},
      {"length 7, a GUID HOB carrying the name",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 7, name)
           .AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0))
           .AddEnd(),
       &PLATFORM_INFO_HOB_GUID, kNone},
      {"length 8, another type: passed over",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_MEMORY_ALLOCATION, 8, {})
           .AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0))
           .AddEnd(),
       &PLATFORM_INFO_HOB_GUID, 1},
      {"length 8, a GUID HOB with no room for its name: passed over",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8, {})
           .AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0))
           .AddEnd(),
       &PLATFORM_INFO_HOB_GUID, 1},
      {"length 23, a GUID HOB carrying the name",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 23, name)
           .AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0))
           .AddEnd(),
       &PLATFORM_INFO_HOB_GUID, kNone},
      {"length 24, a GUID HOB of its name alone",
       HobBuilder().AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 24, name).AddEnd(), &PLATFORM_INFO_HOB_GUID,
       0},
      {"a 16-byte GUID HOB whose name the next HOB's header completes",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 16, first_half)
           .AddRaw(EFI_HOB_TYPE_MEMORY_ALLOCATION, 8, {})
           .AddEnd(),
       &kCompletedByAHeader, kNone},
      {"an 8-byte GUID HOB just before the end-of-list HOB",
       HobBuilder().AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8, {}).AddEnd(), &kBegunByTheEndHeader,
       kNone},
      {"a list bounded by the end its hand-off table records",
       HobBuilder().AddHandoff().AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0)).AddEnd(),
       &PLATFORM_INFO_HOB_GUID, 1},
      {"a recorded end at the hand-off table's own address bounds nothing",
       HobBuilder().AddHandoff().AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0)).AddEnd(),
       &PLATFORM_INFO_HOB_GUID, 1, Record::AtTheHandoffTableItself},
      {"a hand-off table too short for its record, alone",
       HobBuilder().AddRaw(EFI_HOB_TYPE_HANDOFF, kShortHandoff, record_bytes),
       &PLATFORM_INFO_HOB_GUID, kNone},
      {"a hand-off table too short for its record, then a platform-info HOB",
       HobBuilder()
           .AddRaw(EFI_HOB_TYPE_HANDOFF, kShortHandoff, record_bytes)
           .AddGuid(PLATFORM_INFO_HOB_GUID, Info(1, 0))
           .AddEnd(),
       &PLATFORM_INFO_HOB_GUID, kNone},
  };
  GuardedWalk guarded;
  ASSERT_TRUE(guarded.ready());
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    const size_t size = c.hobs.bytes().size();
    const auto base = reinterpret_cast<uintptr_t>(guarded.StartFor(size));
    std::vector<uint8_t> bytes = c.hobs.PlacedAt(base);
    if (c.record == Record::AtTheHandoffTableItself) {
      const uint64_t end = base;
      std::memcpy(bytes.data() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end,
                  sizeof(end));
    }
    uint8_t *start = guarded.Lay(bytes);
    const GuardedWalk::Result result = GuardedWalk::Walk(*c.guid, start);
    EXPECT_EQ(result.outcome, GuardedWalk::Outcome::Returned) << "case " << i << ": " << c.what;
    const void *expected = c.found == kNone ? nullptr : start + c.hobs.OffsetOf(c.found);
    EXPECT_EQ(result.found, expected) << "case " << i << ": " << c.what;
  }
}

TEST(CopyBytes, CopiesForwardAndBackwardAcrossOverlaps) {
  struct Case {
    const char *what;
    size_t source;
    size_t destination;
    size_t length;
  };
  const Case cases[] = {
      {"disjoint, words and a tail", 0, 40, 19},
      {"destination inside the source", 0, 5, 20},
      {"source inside the destination", 5, 0, 20},
      {"same buffer", 3, 3, 9},
      {"destination just past the source", 0, 17, 17},
      {"length zero", 0, 1, 0},
      // One byte shared, the source's last and the destination's first, and the reverse;
      // across words and within a word's tail.
      {"source's last byte is the destination's first", 0, 16, 17},
      {"destination's last byte is the source's first", 16, 0, 17},
      {"one byte shared in a tail, source below", 0, 4, 5},
      {"one byte shared in a tail, source above", 4, 0, 5},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> buffer(64);
    std::iota(buffer.begin(), buffer.end(), 1);
    std::vector<uint8_t> expected = buffer;
    std::memmove(expected.data() + c.destination, buffer.data() + c.source, c.length);
    void *result = CopyBytes(buffer.data() + c.destination, buffer.data() + c.source, c.length);
    EXPECT_EQ(result, buffer.data() + c.destination) << c.what;
    EXPECT_EQ(buffer, expected) << c.what;
  }
}

struct Selection {
  const char *what;
  std::optional<sim::PlatformInfoScenario> info;
  bool hob_list;
  uint8_t pmic_type;
  const char *table; // image symbol expected in mPmicOps, or null
};

TEST(Startup, SelectsThePmicTableByTheLowByteOfThePmicType) {
  const Selection cases[] = {
      {"type 0", sim::PlatformInfoScenario{.pmic_type = 0}, true, 0, "mPmic0Ops"},
      {"type 1", sim::PlatformInfoScenario{.pmic_type = 1}, true, 1, "mPmic1Ops"},
      {"type 2", sim::PlatformInfoScenario{.pmic_type = 2}, true, 2, "mPmic2Ops"},
      {"type 3", sim::PlatformInfoScenario{.pmic_type = 3}, true, 3, "mPmic3Ops"},
      {"type 4", sim::PlatformInfoScenario{.pmic_type = 4}, true, 4, "mPmic4Ops"},
      {"type 5", sim::PlatformInfoScenario{.pmic_type = 5}, true, 5, nullptr},
      {"type 0x100", sim::PlatformInfoScenario{.pmic_type = 0x100}, true, 0, "mPmic0Ops"},
      {"a record just holding its PMIC type",
       sim::PlatformInfoScenario{.pmic_type = 2, .record_size = PLATFORM_INFO_MIN_SIZE}, true, 2,
       "mPmic2Ops"},
      {"no platform-info HOB", std::nullopt, true, 0, nullptr},
      {"no HOB list", sim::PlatformInfoScenario{.pmic_type = 2}, false, 0, nullptr},
  };
  for (const Selection &c : cases) {
    sim::Scenario scenario;
    scenario.platform_info = c.info;
    scenario.hob_list = c.hob_list;
    sim::Platform platform(scenario);
    EXPECT_EQ(platform.Boot(), EFI_SUCCESS) << c.what;
    const PMIC_OPS *selected = *test::ImageSymbol<const PMIC_OPS *>(platform, "mPmicOps");
    const void *expected = c.table ? test::ImageSymbol<const PMIC_OPS>(platform, c.table) : nullptr;
    EXPECT_EQ(selected, expected) << c.what;
    EXPECT_EQ(*test::ImageSymbol<UINT8>(platform, "mPmicType"), c.pmic_type) << c.what;
    test::ExpectNoFaults(platform);
  }
}

// A record that ends before its PMIC type, followed by a HOB whose header bytes would read as
// PMIC type 2: the record is no record, and nothing past it is read as one.
TEST(Startup, ARecordShorterThanItsFieldsIsNoRecord) {
  constexpr uint16_t kTypeReadingAsPmic2 = 0x0200;
  constexpr uint16_t kShortRecord = 168; // a HOB of 192 bytes; the PMIC type ends at 173
  sim::Scenario scenario;
  scenario.hob_bytes =
      HobBuilder()
          .AddGuid(PLATFORM_INFO_HOB_GUID, sim::BuildPlatformInfo(1, 2, kShortRecord))
          .AddRaw(kTypeReadingAsPmic2, sizeof(EFI_HOB_GENERIC_HEADER), {})
          .AddEnd()
          .bytes();
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_EQ(*test::ImageSymbol<UINT8 *>(platform, "mPlatformInfo"), nullptr);
  EXPECT_EQ(*test::ImageSymbol<UINT8>(platform, "mPmicType"), 0);
  EXPECT_EQ(*test::ImageSymbol<const PMIC_OPS *>(platform, "mPmicOps"), nullptr);
}

TEST(Startup, TakesTheFirstHobListEntryOfTheConfigurationTable) {
  sim::Scenario scenario;
  scenario.platform_info->pmic_type = 1; // not 0, which a missing record would also give
  sim::Platform platform(scenario);
  // A second HOB list whose record names another PMIC type; the first entry wins.
  std::vector<uint8_t> other =
      HobBuilder().AddGuid(PLATFORM_INFO_HOB_GUID, Info(0x0A, 3)).AddEnd().bytes();
  void *copy = platform.firmware().arena().AllocateStatic(other.size(), 8);
  std::memcpy(copy, other.data(), other.size());
  platform.firmware().AddConfigurationTable(EFI_HOB_LIST_GUID, copy);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_EQ(*test::ImageSymbol<UINT8>(platform, "mPmicType"), 1);
  test::ExpectNoFaults(platform);
}

TEST(Startup, EachBootStartsFromAFreshImage) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_NE(*test::ImageSymbol<UINT8 *>(platform, "mPlatformInfo"), nullptr);

  // After a reboot the record is gone; an image that kept its globals would still point at
  // the old record and keep its PMIC table.
  platform.Reboot();
  platform.firmware().SetHobList(HobBuilder().AddHandoff().AddEnd().bytes());
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_EQ(*test::ImageSymbol<UINT8 *>(platform, "mPlatformInfo"), nullptr);
  EXPECT_EQ(*test::ImageSymbol<const PMIC_OPS *>(platform, "mPmicOps"), nullptr);
  test::ExpectNoFaults(platform);
}

// A second image while the first is still loaded (the firmware may call back into it) has
// globals of its own; the first keeps what its boot gave it.
TEST(Startup, TwoImagesLoadedTogetherKeepTheirOwnGlobals) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  UINT8 **first = test::ImageSymbol<UINT8 *>(platform, "mPlatformInfo");
  ASSERT_NE(*first, nullptr);
  platform.firmware().SetHobList(HobBuilder().AddHandoff().AddEnd().bytes());
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  UINT8 **second = test::ImageSymbol<UINT8 *>(platform, "mPlatformInfo");
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, nullptr);
  EXPECT_NE(*first, nullptr);
}

} // namespace
