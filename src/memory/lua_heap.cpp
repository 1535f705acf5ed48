#include "memory/lua_heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "memory/populate.h"

namespace kesp {

LuaHeap::~LuaHeap() {
  for (const Region& region : regions_)
    munmap(region.data, region.size);
}

bool LuaHeap::refill() {
  // Regions double from 256 KiB, so that a small script holds little more than it uses, up to
  // 4 MiB, which are two whole huge pages (the system places a mapping of that size on a huge-page
  // boundary).
  const std::size_t size =
      std::min(largest_region, first_region << std::min<std::size_t>(regions_.size(), 4));
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return false;
  try {
    regions_.push_back({data, size});
  } catch (...) {
    munmap(data, size);
    return false;
  }
  if (size >= huge_page_threshold) advise_large_block(data, size);
  // Lua fills its blocks from the front of the region: the pages of a region for a script that
  // makes many blocks are mapped in now, with one call, instead of a fault each; a small script
  // touches only what it uses.
  if (size >= populated_region) populate_pages(data, size);
  next_ = static_cast<char*>(data);
  end_ = next_ + size;
  return true;
}

void* LuaHeap::take(std::size_t size) {
  const std::size_t c = (size - 1) / granule;
  if (FreeBlock* block = free_[c]) {
    free_[c] = block->next;
    return block;
  }
  const std::size_t rounded = (c + 1) * granule;
  if (static_cast<std::size_t>(end_ - next_) < rounded && !refill()) return nullptr;
  void* block = next_;
  next_ += rounded;
  return block;
}

void LuaHeap::give(void* block, std::size_t size) {
  const std::size_t c = (size - 1) / granule;
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  freed->next = free_[c];
  free_[c] = freed;
}

void* LuaHeap::allocate(void* heap, void* block, std::size_t old_size, std::size_t new_size) {
  LuaHeap& self = *static_cast<LuaHeap*>(heap);
  // Without a block, old_size tells what kind of object Lua makes, not a size.
  if (!block) old_size = 0;
  const bool was_small = old_size > 0 && old_size <= largest_small;
  if (new_size == 0) {
    if (was_small) {
      self.give(block, old_size);
    } else {
      std::free(block);
    }
    return nullptr;
  }
  const bool small = new_size <= largest_small;
  if (was_small && small && (old_size - 1) / granule == (new_size - 1) / granule) return block;
  if (!was_small && !small) return std::realloc(block, new_size);
  void* moved = small ? self.take(new_size) : std::malloc(new_size);
  if (!moved) {
    // Lua counts on a block that shrinks staying where it is when there is no memory for a new
    // one: a general block then serves as a small one from here on (it is never handed back to
    // the general allocator, and is reused for its new size class).
    return block && new_size <= old_size ? block : nullptr;
  }
  if (block) {
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    if (was_small) {
      self.give(block, old_size);
    } else {
      std::free(block);
    }
  }
  return moved;
}

// The interpreter's own handling of an error outside any protected call and of warnings, as
// luaL_newstate sets them up: the panic message on standard error, and warnings off until a
// script turns them on with warn("@on").
namespace {

int panic(lua_State* L) {
  const char* message =
      lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message);
  std::fflush(stderr);
  return 0;
}

void warn_off(void* state, const char* message, int to_be_continued);
void warn_on(void* state, const char* message, int to_be_continued);
void warn_continued(void* state, const char* message, int to_be_continued);

// A control message ("@on", "@off") switches warnings; any other message starting with '@' is
// ignored. True when `message` was a control message.
bool control(lua_State* L, const char* message, int to_be_continued) {
  if (to_be_continued || *message != '@') return false;
  if (std::strcmp(message + 1, "off") == 0) {
    lua_setwarnf(L, warn_off, L);
  } else if (std::strcmp(message + 1, "on") == 0) {
    lua_setwarnf(L, warn_on, L);
  }
  return true;
}

void warn_off(void* state, const char* message, int to_be_continued) {
  control(static_cast<lua_State*>(state), message, to_be_continued);
}

void warn_continued(void* state, const char* message, int to_be_continued) {
  lua_State* L = static_cast<lua_State*>(state);
  std::fputs(message, stderr);
  if (to_be_continued) {
    lua_setwarnf(L, warn_continued, L);
  } else {
    std::fputs("\n", stderr);
    std::fflush(stderr);
    lua_setwarnf(L, warn_on, L);
  }
}

void warn_on(void* state, const char* message, int to_be_continued) {
  if (control(static_cast<lua_State*>(state), message, to_be_continued)) return;
  std::fputs("Lua warning: ", stderr);
  warn_continued(state, message, to_be_continued);
}

#if defined(__SANITIZE_ADDRESS__)
// The general allocator alone, as luaL_newstate's.
void* general_allocate(void*, void* block, std::size_t, std::size_t new_size) {
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, new_size);
}
#endif

}  // namespace

lua_State* new_lua_state(LuaHeap& heap) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the interpreter's blocks come from the general allocator, whose checks
  // then cover them: a string of the interpreter read after it was freed is caught. The heap's
  // own tests still exercise it.
  (void)heap;
  lua_State* L = lua_newstate(general_allocate, nullptr);
#else
  lua_State* L = lua_newstate(LuaHeap::allocate, &heap);
#endif
  if (L) {
    lua_atpanic(L, panic);
    lua_setwarnf(L, warn_off, L);
  }
  return L;
}

}  // namespace kesp
