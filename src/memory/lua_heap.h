#pragma once

#include <cstddef>
#include <vector>

struct lua_State;

namespace kesp {

// The memory of one Lua interpreter. A script that builds a table of a million points makes
// millions of blocks of a few dozen bytes; the general allocator spends a fifth of such a run
// finding and splitting blocks, and every fresh 4 KiB page of its heap costs a fault. Here blocks
// up to 256 bytes come from lists of free blocks of their size class (multiples of 16 bytes),
// refilled from regions mapped in whole (from 4 MiB on, on huge pages); larger blocks go to the
// general allocator. Lua tells the size of every block it frees or resizes, so blocks carry no
// header. Memory of the small blocks returns to the system when the heap ends (after lua_close).
// One heap serves one interpreter, on one thread at a time.
class LuaHeap {
 public:
  LuaHeap() = default;
  ~LuaHeap();
  LuaHeap(const LuaHeap&) = delete;
  LuaHeap& operator=(const LuaHeap&) = delete;

  // Lua's allocation function (lua_Alloc) over the heap `heap`.
  static void* allocate(void* heap, void* block, std::size_t old_size, std::size_t new_size);

  // The largest block size served from the size classes.
  static constexpr std::size_t largest_small = 256;

 private:
  static constexpr std::size_t granule = 16;
  static constexpr std::size_t classes = largest_small / granule;
  static constexpr std::size_t first_region = std::size_t{256} << 10;
  static constexpr std::size_t largest_region = std::size_t{4} << 20;
  static constexpr std::size_t populated_region = std::size_t{1} << 20;

  void* take(std::size_t size);
  void give(void* block, std::size_t size);
  bool refill();

  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* free_[classes] = {};
  char* next_ = nullptr;  // the unused rest of the newest region
  char* end_ = nullptr;
  struct Region {
    void* data;
    std::size_t size;
  };
  std::vector<Region> regions_;
};

// A new interpreter whose memory is `heap` (which must outlive it), with the panic and warning
// handling of luaL_newstate; nullptr when there is no memory for it.
lua_State* new_lua_state(LuaHeap& heap);

}  // namespace kesp
