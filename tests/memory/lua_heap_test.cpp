#include "memory/lua_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using kesp::LuaHeap;

// A block as the test knows it: where it is, its size and the byte it was filled with.
struct Held {
  unsigned char* data;
  std::size_t size;
  unsigned char fill;
};

bool filled_with(const Held& block, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (block.data[i] != block.fill) return false;
  return true;
}

// Random allocations, resizes (within a size class, across classes, between small and general
// blocks, both ways) and frees, as Lua makes them: every live block keeps its own bytes, so no two
// blocks overlap, and a resize keeps the bytes both sizes share.
TEST(LuaHeap, BlocksKeepTheirBytesThroughResizesAndReuse) {
  LuaHeap heap;
  std::mt19937 random(20261217);
  std::vector<Held> live;
  auto size_of = [&] {
    const unsigned pick = random() % 10;
    if (pick < 7) return 1 + random() % LuaHeap::largest_small;        // small
    if (pick < 9) return LuaHeap::largest_small + 1 + random() % 200;  // just past small
    return 1 + random() % 5000;
  };
  unsigned char next_fill = 1;
  for (int step = 0; step < 200'000; ++step) {
    const unsigned action = random() % 3;
    if (action == 0 || live.empty()) {
      const std::size_t size = size_of();
      // A new block: Lua passes the kind of object as the old size.
      void* data = LuaHeap::allocate(&heap, nullptr, LUA_TTABLE, size);
      ASSERT_NE(data, nullptr);
      Held block{static_cast<unsigned char*>(data), size, next_fill++};
      std::memset(block.data, block.fill, size);
      live.push_back(block);
    } else if (action == 1) {
      const std::size_t k = random() % live.size();
      Held& block = live[k];
      const std::size_t size = size_of();
      void* moved = LuaHeap::allocate(&heap, block.data, block.size, size);
      ASSERT_NE(moved, nullptr);
      block.data = static_cast<unsigned char*>(moved);
      ASSERT_TRUE(filled_with(block, std::min(size, block.size))) << "step " << step;
      block.size = size;
      std::memset(block.data, block.fill, size);
    } else {
      const std::size_t k = random() % live.size();
      ASSERT_TRUE(filled_with(live[k], live[k].size)) << "step " << step;
      EXPECT_EQ(LuaHeap::allocate(&heap, live[k].data, live[k].size, 0), nullptr);
      live[k] = live.back();
      live.pop_back();
    }
  }
  for (const Held& block : live) {
    ASSERT_TRUE(filled_with(block, block.size));
    LuaHeap::allocate(&heap, block.data, block.size, 0);
  }

  // A freed small block is the next one of its size class; a resize within the class stays put.
  void* a = LuaHeap::allocate(&heap, nullptr, LUA_TSTRING, 40);
  LuaHeap::allocate(&heap, a, 40, 0);
  void* b = LuaHeap::allocate(&heap, nullptr, LUA_TSTRING, 33);
  EXPECT_EQ(a, b);
  EXPECT_EQ(LuaHeap::allocate(&heap, b, 33, 48), b);
  LuaHeap::allocate(&heap, b, 48, 0);
}

// Runs `code` in an interpreter on its own heap; the value it returns as a string.
std::string run(const char* code, std::string* error_output = nullptr) {
  LuaHeap heap;
  lua_State* L = kesp::new_lua_state(heap);
  EXPECT_NE(L, nullptr);
  luaL_openlibs(L);
  if (error_output) testing::internal::CaptureStderr();
  const bool ok = luaL_dostring(L, code) == LUA_OK;
  if (error_output) *error_output = testing::internal::GetCapturedStderr();
  std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
  if (!ok) result = "error: " + result;
  lua_close(L);
  return result;
}

// An interpreter on the heap: many tables and strings made, dropped and collected keep their
// values; warnings are off until the script turns them on, as in the stock interpreter.
TEST(LuaHeap, InterpreterWorksOnItAndWarnsAsTheStockOne) {
  EXPECT_EQ(run(R"(
    local kept = {}
    for round = 1, 5 do
      local t = {}
      for i = 1, 40000 do t[i] = {id = 'p' .. i .. string.rep('x', i % 300), x = i} end
      kept[round] = t[round * 1000]
      t = nil
      collectgarbage('collect')
    end
    local parts = {}
    for round = 1, 5 do parts[round] = #kept[round].id .. ':' .. kept[round].x end
    return table.concat(parts, ',')
  )"),
            "105:1000,205:2000,5:3000,105:4000,205:5000");

  struct Case {
    const char* code;
    const char* printed;
  };
  const Case cases[] = {
      {"warn('quiet'); return 'ok'", ""},
      {"warn('@on'); warn('one ', 'two'); warn('@off'); warn('gone'); return 'ok'",
       "Lua warning: one two\n"},
      {"warn('@on'); warn('@unknown'); warn('x'); return 'ok'", "Lua warning: x\n"},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(run(c.code, &printed), "ok") << c.code;
    EXPECT_EQ(printed, c.printed) << c.code;
  }
  EXPECT_EQ(run("error('stop')"), "error: [string \"error('stop')\"]:1: stop");
}

}  // namespace
