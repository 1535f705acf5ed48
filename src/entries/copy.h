#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entries/slice_list.h"
#include "workspace/format.h"
#include "workspace/manifest.h"
#include "workspace/run_context.h"

namespace kesp {

// The copy of a normal-mode series, planned before anything of the entry is written: the
// directories to make and a file for every slice in each group's directory (each component in
// order, then boundary). File k is slice k % slice_count of group k / slice_count, and the files
// are copied in order of k. Flat: a series of 100,000 files holds no string per file.
struct SeriesCopy {
  struct Group {
    std::string source, destination;  // <path>/<component>, <workspace>/sli/<id>/<component>
  };
  std::string id;                     // the entry's
  std::string root;                   // <workspace>/sli/<id>
  std::vector<Group> groups;          // each component, then boundary
  const SliceList* slices = nullptr;  // the series' slices, which outlive the copy
  uint32_t slice_count = 0;
  std::vector<FileIdentity> sources;  // of file k as planned; none for a source that is missing
                                      // or is a directory (its copy is made empty)
  uint64_t bytes = 0;                 // the sources' sizes, as planned

  std::size_t file_count() const { return groups.size() * std::size_t{slice_count}; }
  const char* name(std::size_t k) const { return slices->name(k % slice_count); }
  const Group& group(std::size_t k) const { return groups[k / slice_count]; }
  // The whole paths of file k (each fits in 511 bytes: the plan made sure).
  std::string source(std::size_t k) const { return joined(group(k).source, name(k)); }
  std::string destination(std::size_t k) const { return joined(group(k).destination, name(k)); }
  // "<folder>/<name>".
  static std::string joined(const std::string& folder, const char* name);
};

// Plans the copy of a series into <workspace>/sli/<id>/ and looks at every source. Throws
// kesp::Error naming a path that does not fit in 511 bytes, and a source that exists but is not a
// regular file or a directory (after following links: a FIFO would block the run, a device such
// as /dev/zero would never end). Warns of missing sources, whose copies are made empty.
SeriesCopy plan_series_copy(RunContext& run, const char* path, const char* id,
                            const variable_info* components, uint32_t component_count,
                            const SliceList& slices);

// Makes the directories of a planned copy, one level at a time (one that cannot be made because
// something else stands at its path is passed over, and the copies into it are skipped), then
// copies every file byte for byte, as much of it as the plan saw. A copy whose source was missing
// when planned, or cannot be opened, is made empty (the plan warned of the missing); one that
// cannot be created is skipped, and the skipped are told in one warning at the end (their count,
// the first and why). A failure for lack of resources (no descriptors, no memory, no space, an I/O
// error) in opening either file, a copy that was created but could not be fully written (a full
// disk), or a source that fails while being read, throws kesp::Error naming the file, after every
// file before it is copied; a copy written in part is removed. With a run context, a copy that an
// earlier run made from the same unchanged source and that is still what it copied is reused (not
// with --rebuild), and every copy made is recorded in the run's manifest.
void copy_series(const SeriesCopy& copy, Reporter* report = nullptr, RunContext* run = nullptr);

// How many copies of a planned copy an earlier run made that copy_series would reuse (none with
// --rebuild), for a dry run to say.
std::size_t count_reusable_copies(const SeriesCopy& copy, const RunContext& run);

}  // namespace kesp
