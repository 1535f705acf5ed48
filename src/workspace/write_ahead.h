#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kesp {

// How far write_ahead keeps ahead of the bytes produced so far.
constexpr std::size_t write_ahead_lead = std::size_t{8} << 20;

// Takes the page-cache pages of a file that is about to be written from its start, on a thread
// that would otherwise wait while another one produces the file's bytes: zeros are written to the
// file, up to write_ahead_lead bytes ahead of the producer, so that the final write finds its
// pages in the cache. On a virtual machine that has handed its free memory back to the host,
// taking a fresh page is most of the cost of a write: a 46 MB geometry file took 0.06 s to write
// after a pause and 0.01 s right after another run, and 0.01 s after this.
//
// The producer fills `buffer`, a page-aligned mapping of `mapped` bytes (a multiple of the page
// size) whose byte i becomes the file's byte i, from its front, taking its pages as it writes: how
// far it has come shows in which of them are resident (pages it had before it started count as
// written). The writing stops once `done` is set, after `most` bytes, or at a write that fails
// (the final write reports what went wrong). Returns the bytes written from the file's start: the
// caller cuts the file back to its size where they pass it.
uint64_t write_ahead(int fd, const char* buffer, std::size_t mapped, uint64_t most,
                     const std::atomic<bool>& done);

// Writes up to `size` zeros (at most a megabyte) to `fd` at `offset`, to take the file's pages
// there in the page cache before its bytes come; returns how many it wrote (0 on failure).
uint64_t write_zeros(int fd, uint64_t offset, uint64_t size);

}  // namespace kesp
