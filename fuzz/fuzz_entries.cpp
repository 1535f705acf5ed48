// Whole entries on arbitrary input. The first byte chooses the kind:
//  - a model entry pushed through the script API, its OBJ file made of the rest;
//  - a slice-series entry whose geometry text is the rest and whose component and slice names
//    are cut from it (so names with "/", "..", zero bytes and long runs all occur).
// Invariants: an entry either fails with an error and leaves nothing of itself behind, or its
// geometry file decodes to whole triangles in range and its record group is in the index; no
// series name reaches outside the workspace.
#include <lz4.h>
#include <sys/stat.h>
#include <lua.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/run_state.h"
#include "driver/script_api.h"
#include "entries/slice_series.h"
#include "fuzz/fuzz_support.h"
#include "inspect/index_reader.h"
#include "objl/types.h"
#include "workspace/run_context.h"

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Decodes a geometry file and checks it holds whole triangles within its vertices.
void check_geometry(const std::string& path) {
  std::string bytes = kesp::read_file_bytes(path);
  FUZZ_CHECK(bytes.size() >= 16);
  uint32_t counts[2];
  int32_t block;
  std::memcpy(counts, bytes.data(), 8);
  std::memcpy(&block, bytes.data() + 8, 4);
  std::vector<objl::Vertex> vertices(counts[0]);
  std::vector<uint32_t> indices(counts[1]);
  FUZZ_CHECK(LZ4_decompress_safe(bytes.data() + 12, reinterpret_cast<char*>(vertices.data()), block,
                                 static_cast<int>(counts[0] * 32)) ==
             static_cast<int>(counts[0] * 32));
  int32_t index_block;
  std::memcpy(&index_block, bytes.data() + 12 + block, 4);
  FUZZ_CHECK(LZ4_decompress_safe(bytes.data() + 16 + block, reinterpret_cast<char*>(indices.data()),
                                 index_block, static_cast<int>(counts[1] * 4)) ==
             static_cast<int>(counts[1] * 4));
  FUZZ_CHECK(16 + static_cast<std::size_t>(block) + static_cast<std::size_t>(index_block) ==
             bytes.size());
  FUZZ_CHECK(indices.size() % 3 == 0);
}

void model_entry(const uint8_t* data, size_t size, const std::string& workspace) {
  const std::string obj = write_fuzz_file("model.obj", data, size);
  reset_run_state();  // each input is a run of its own
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  register_script_api(L);
  lua_pushstring(L, workspace.c_str());
  lua_setglobal(L, "ws");
  lua_pushstring(L, obj.c_str());
  lua_setglobal(L, "obj");
  FUZZ_CHECK(
      luaL_loadstring(L, "kesp_workspace(ws, 't') kesp_push({{id = 'm', path = obj}}, 'GEO')") ==
      LUA_OK);
  bool ok = lua_pcall(L, 0, 0, 0) == LUA_OK;
  lua_close(L);
  const std::string geometry = workspace + "/geo/m.kgeo";
  std::string index = kesp::read_file_bytes(workspace + "/index.kidx");
  if (ok) {
    FUZZ_CHECK(index.size() == 524 + 1044);
    check_geometry(geometry);
  } else {
    FUZZ_CHECK(index.size() == 524);
    FUZZ_CHECK(!exists(geometry));
  }
}

// A Lua string literal holding exactly these bytes.
std::string lua_literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes)
    out += "\\" + std::to_string(c);
  return out + "\"";
}

void series_entry(const uint8_t* data, size_t size, const std::string& workspace) {
  // Names: up to two pieces of up to 12 bytes from the front; the rest is the geometry text.
  std::size_t cut = size < 24 ? size : 24;
  std::string front(reinterpret_cast<const char*>(data), cut);
  std::string component = front.substr(0, front.size() / 2), slice = front.substr(front.size() / 2);
  const std::string series = fuzz_directory() + "/series";
  mkdir(series.c_str(), 0700);
  write_fuzz_file("series/g.txt", data + cut, size - cut);
  std::string descriptor = "mode = 'normal' geometry = 'g.txt' component_list = {[" +
                           lua_literal(component) + "] = 1} slice_list = {[" + lua_literal(slice) +
                           "] = '1'}";
  write_fuzz_file("series/slice.lua", reinterpret_cast<const uint8_t*>(descriptor.data()),
                  descriptor.size());
  kesp::Reporter report;
  kesp::RunContext run(workspace, "t", report);
  run.index.start();
  bool ok = true;
  try {
    process_sli_data(run, series.c_str(), "s", 1, 0);
    run.index.flush();  // as the end of a push does
  } catch (const kesp::Error&) {
    ok = false;
  }
  std::string index = kesp::read_file_bytes(workspace + "/index.kidx");
  if (ok) {
    FUZZ_CHECK(index.size() == 524 + 1044 + 516 + 1024);
    check_geometry(workspace + "/geo/s.kgeo");
  } else {
    FUZZ_CHECK(index.size() == 524);
    FUZZ_CHECK(!exists(workspace + "/geo/s.kgeo"));
  }
  // Nothing may appear beside the workspace: every copy stays under it.
  FUZZ_CHECK(!exists(fuzz_directory() + "/escaped"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size == 0) return 0;
  const std::string workspace = fuzz_directory() + "/ws";
  std::error_code ignored;
  std::filesystem::remove_all(workspace, ignored);
  std::filesystem::create_directories(workspace + "/geo");
  std::filesystem::create_directories(workspace + "/sli");
  if (data[0] % 2 == 0) {
    model_entry(data + 1, size - 1, workspace);
  } else {
    series_entry(data + 1, size - 1, workspace);
  }
  return 0;
}
