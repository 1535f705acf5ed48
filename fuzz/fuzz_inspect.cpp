// kesp_inspect's readers on an arbitrary workspace. The input is a 32-bit little-endian length,
// then that many bytes of index.kidx, then the bytes of geo/m.kgeo; the length's top bit also
// makes the copy directory sli/m (which counts as evidence of a series). Each input is read as
// every command reads it: verified, summarised (text, long and JSON), loaded as a scene (whole,
// and of one id), simplified to a budget taken from the input, written as glTF, as a page and as
// an OBJ export. Invariants: no crash, no undefined behaviour, no error other than kesp::Error, a
// simplified mesh still holds whole triangles within its vertices, a scene of one id holds the
// entries of that id only, and a workspace that verifies without a problem loads and exports.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "fuzz/fuzz_support.h"
#include "inspect/export_gltf.h"
#include "inspect/export_obj.h"
#include "inspect/scene.h"
#include "inspect/summary.h"
#include "inspect/verify.h"
#include "inspect/workspace_reader.h"
#include "preview/page.h"
#include "preview/simplify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t head;
  std::memcpy(&head, data, 4);
  const bool copy_directory = (head >> 31) != 0;
  const std::size_t index_size = std::min<std::size_t>(head & 0x7fffffff, size - 4);
  const std::string workspace = fuzz_directory() + "/ws";
  std::error_code ignored;
  std::filesystem::remove_all(workspace, ignored);
  std::filesystem::create_directories(workspace + "/geo");
  if (copy_directory) std::filesystem::create_directories(workspace + "/sli/m");
  write_fuzz_file("ws/index.kidx", data + 4, index_size);
  write_fuzz_file("ws/geo/m.kgeo", data + 4 + index_size, size - 4 - index_size);

  const std::vector<std::string> problems = kesp::verify_workspace(workspace);
  kesp::Workspace opened;
  try {
    opened = kesp::open_workspace(workspace);
  } catch (const kesp::Error&) {
    FUZZ_CHECK(!problems.empty());
    return 0;
  }
  (void)kesp::summary_text(opened, false);
  (void)kesp::summary_text(opened, true);
  (void)kesp::summary_json(opened);
  try {
    kesp::Scene scene = kesp::load_scene(opened, {});
    (void)kesp::nothing_shown(scene);
    // A budget from the geometry's first byte: from none at all to more than it holds.
    const uint64_t budget = size > 4 + index_size ? data[4 + index_size] * 7 : 100;
    kesp::simplify_scene(scene, budget);
    for (const kesp::SceneMesh& mesh : scene.meshes) {
      FUZZ_CHECK(mesh.indices.size() % 3 == 0);
      for (uint32_t index : mesh.indices)
        FUZZ_CHECK(index < mesh.vertices.size());
    }
    const std::string glb = kesp::gltf_binary(scene);
    FUZZ_CHECK(glb.size() >= 12 && glb.compare(0, 4, "glTF") == 0);
    const std::string page = kesp::preview_page(scene);
    FUZZ_CHECK(page.find(kesp::base64(glb)) != std::string::npos);
  } catch (const kesp::Error&) {
    // A workspace that verifies is one that every command can show.
    FUZZ_CHECK(!problems.empty());
  }
  if (!opened.contents.groups.empty()) {
    // The entries named: every one of that id, and no other.
    const std::string id = kesp::fixed_text(opened.contents.groups.back().id());
    try {
      const kesp::Scene named = kesp::load_scene(opened, {id});
      FUZZ_CHECK(!named.entries.empty());
      for (const kesp::SceneEntry& entry : named.entries)
        FUZZ_CHECK(entry.id == id);
    } catch (const kesp::Error&) {
      FUZZ_CHECK(!problems.empty());
    }
  }
  for (const kesp::IndexGroup& group : opened.contents.groups) {
    if (group.kind == 'P') continue;
    std::vector<std::string> notes;
    try {
      kesp::export_obj(opened, kesp::fixed_text(group.id()), fuzz_directory() + "/out.obj", notes);
    } catch (const kesp::Error&) {
      FUZZ_CHECK(!problems.empty());
    }
    break;  // one export shows the writer; they all read the same way
  }
  return 0;
}
