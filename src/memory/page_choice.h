#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Whether the large arrays and buffers of a run go on transparent huge pages or on small ones.
//
// Huge pages are one fault and one page-table entry per 2 MiB, and on a machine that keeps its
// free memory to itself they are the faster choice. A virtual machine whose balloon reports free
// memory to its host is another matter: the host takes back every free block of the reporting
// size (2 MiB and up) a few seconds after it was freed, and a huge page is such a block, so a run
// after a pause gets huge pages the host must find memory for again; smaller free blocks are never
// reported and stay the guest's own. Measured on such a machine, two cores, after a pause: a
// 1M-triangle model 0.149 -> 0.140 s on small pages, 3M 0.468 -> 0.378 s, 1M quads 0.160 ->
// 0.101 s, a push of 1M points 1.41 -> 1.04 s, a 5M-face geometry text 0.204 -> 0.092 s; on 15
// threads 3M 0.208 -> 0.133 s. Right after another process freed its memory
// (whose huge pages the host has not taken yet) huge pages are faster: 1-20% on two cores, 20-50%
// on 15 threads, where the small pages' bookkeeping contends (bench/fresh_memory,
// bench/run_model.sh). A run mostly comes after a pause, so small pages are the choice there.
namespace kesp {

// The setting, from KESP_HUGE_PAGES: "on", "off", or "auto" (the default, also for an empty or
// unset variable).
enum class PageSetting { automatic, huge, small };

// The setting a value of KESP_HUGE_PAGES names; none for a value that is no setting.
std::optional<PageSetting> page_setting(const char* value);

// Whether the machine hands its free memory back: a features text of a virtio balloon (one '0' or
// '1' per feature bit, from bit 0) with the free page reporting bit (5) set.
bool reports_free_pages(std::string_view balloon_features);

// The bytes free in blocks smaller than 2^order pages, from the text of /proc/buddyinfo (every
// zone but DMA, which ordinary memory never comes from).
uint64_t free_below_order(std::string_view buddyinfo, int order);

// The choice for this process, made on the first call from the setting and, with "auto", from
// the machine: small pages where free memory is reported to a host and the blocks it never takes
// hold enough for a large run (small_pages_room), huge pages otherwise.
bool huge_pages_wanted();

// The free memory in unreported blocks below which huge pages are kept even where free memory is
// reported: a run that needs more takes small pages from reported blocks too, each the host's to
// find again, which costs more than a huge page does. (An 8M-triangle model touches about 1 GiB.)
constexpr uint64_t small_pages_room = uint64_t{1} << 30;

}  // namespace kesp
