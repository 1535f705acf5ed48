#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/page_reuse.h"
#include "objl/types.h"
#include "workspace/compressed_block.h"
#include "workspace/run_context.h"

namespace kesp {

// The compression report: ">> [Compression Info: %g MB ==> %g MB]\n" and ">> [Vertex Count: %u]\n".
std::string compression_report(uint32_t vertex_count, uint32_t index_count,
                               uint32_t compressed_size);

// The room before a geometry file's vertex block: the file's first bytes (the two counts and the
// block's size), so that the file's start is written from the start of a page: the kernel copies
// into the page cache at 10 GB/s here between addresses that agree within a page, at under 1 GB/s
// where the destination lies 1-31 bytes past the source (as the block alone, at offset 12, would).
constexpr std::size_t geometry_file_front = 2 * sizeof(uint32_t) + sizeof(int32_t);

// The path of the geometry file of the entry `id`, <workspace>/geo/<id>.kgeo. An id with a ".."
// component (the file would land outside the workspace), a path longer than 511 bytes, or an id
// whose record path "geo/<id>.kgeo" would be cut in the index (which would then name a file that
// does not exist) throws kesp::Error with the reason.
std::string geometry_file_path(const RunContext& run, std::string_view id);

// Whether a vertex array of `bytes` bytes is best built whole, by all threads, and then compressed
// in segments by several threads at once (SegmentedCompression), rather than followed by a
// compressor of its own as it is built (FollowedBlock): where there are threads enough (four), for
// arrays large enough to cut. (write_geometry_file also cuts an array it is given whole on two and
// three threads, where the two blocks would otherwise take one thread each.)
bool compresses_in_segments(uint64_t bytes);

// Work that need not wait in line, done beside a geometry file's compression (a source's hash):
// `parts` pieces of it, each run once by part(k), which must not throw, on any thread and in any
// order.
struct WorkBeside {
  int parts = 0;
  std::function<void(int)> part;

  // Runs every part: on the worker threads when called outside them and the parts are four or
  // more, else in order on this thread.
  void run_all() const;
};

// Writes <workspace>/geo/<id>.kgeo: the two counts, then the vertex array and the index list, each
// as one raw LZ4 block after its signed 32-bit size. Prints the report lines after compressing and
// before writing the blocks. A file that cannot be created or fully written throws kesp::Error
// naming it, and no partial file is left behind. The compression buffers start with the pages
// `reuse` kept, when it is given.
// `written_hash`, when given, gets the XXH3 hash of the file's bytes. The parts of `beside` run
// while the vertex block is compressed, on the thread that compresses the index block (before
// it, for a followed vertex block), or, where the blocks are compressed in segments (from two
// threads on, for a vertex block it is given whole and large enough to cut), on the threads that
// are done with their segments; they run in any case before the call returns, unless the run is
// dry.
//
// `followed`, when given, is the vertex block, being compressed from `vertices` (with
// geometry_file_front bytes of room before it) as they are written, which are all written by now:
// the call compresses the block's tail on this thread (FollowedBlock::compress_tail), has the
// index block compressed by whichever thread is free first, and waits for the vertex block;
// `vertices` is not read otherwise. Where it drains into the file (FollowedBlock), the
// call takes that file and writes only what the block has not written, hashing the pieces it
// wrote from their hashes.
//
// `written_identity`, when given, gets the file's identity as written (taken from the open file
// before it is closed: the same as a look at its path after, without the path's walk).
//
// `compressed`, when given, runs on this thread once both blocks are compressed, before the file
// is written: the arrays are not read after it, so the caller may free them there, and the page
// cache then gets their pages (on a virtual machine a page freed a moment ago costs a fraction of
// a fresh one: the 46 MB file of a 1M-triangle model took 0.05-0.08 s to write on fresh pages).
void write_geometry_file(RunContext& run, const char* id, const objl::Vertex* vertices,
                         uint32_t vertex_count, const uint32_t* indices, uint32_t index_count,
                         PageReuse* reuse = nullptr, uint64_t* written_hash = nullptr,
                         const WorkBeside& beside = {}, FollowedBlock* followed = nullptr,
                         const std::function<void()>& compressed = {},
                         FileIdentity* written_identity = nullptr);

// The record of the geometry file `output` (a path geometry_file_path gave) when an earlier run
// made it of `kind` ("GEO", "SLI") from `source` with `selection`, the file is still what that run
// wrote, and the source is still what it was made from (each by its identity, or else by its
// content); null otherwise, and always with --rebuild. The record's identities are brought up to
// date.
const GeometryRecord* reusable_geometry(RunContext& run, const std::string& output,
                                        const char* kind, const std::string& source,
                                        const std::string& selection);

// The report lines of a reused geometry file, as writing it printed them, from its header and
// size. False when the header cannot be read (the file is then made anew).
bool reused_geometry_report(const std::string& output, std::string& lines);

// What a source held that its geometry stores only in part, as a GeometryRecord keeps it
// (`unstored`): the warnings' texts, a line each.
std::string joined_notes(const std::vector<std::string>& texts);

// Warns "<subject> holds <text>" for each text of `notes` (as joined_notes joins them), in order.
void warn_notes(Reporter& report, const std::string& subject, std::string_view notes);

// What a source hash handed to record_geometry is the hash of.
enum class SourceHash {
  of_bytes_read,  // the very bytes the output was made from
  after_reading,  // the file, hashed after it was read
};

// Records in the manifest that `output` was written (its hash `output_hash`) as `record` says,
// from a source whose identity before it was read was `source_before`. `source_hash`, when given,
// is the source's hash, as `kind` says; without it the source is hashed now. `output_identity`,
// when given, is the output's as written_identity took it; without it the output is looked at now.
// A hash taken after the reading stands for what the output was made from, and is recorded, only
// if the source provably did not change in between.
void record_geometry(RunContext& run, const std::string& output, GeometryRecord record,
                     const FileIdentity& source_before, uint64_t output_hash,
                     const uint64_t* source_hash = nullptr,
                     SourceHash kind = SourceHash::of_bytes_read,
                     const FileIdentity* output_identity = nullptr);

}  // namespace kesp
