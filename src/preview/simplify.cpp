/*
 * Brings a scene down towards a triangle budget by one cap for all its meshes. simplify_scene
 * counts the triangles, common_share turns the counts into the cap, and simplify_mesh rewrites the
 * vertices and indices of each mesh above it in place. A scene already within the budget is left
 * as it is.
 */
#include "preview/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <numeric>

namespace kesp {
namespace {

// The largest share c with sum(min(t, c)) <= budget over the meshes' triangle counts t.
uint64_t common_share(std::vector<uint64_t> counts, uint64_t budget) {
  // Smallest first, so that what small meshes leave over goes to the larger ones. Counts 10, 50
  // and 100 with budget 100: 10 fits and leaves 90, 50 * 2 exceeds 90, so the share is 45.
  std::sort(counts.begin(), counts.end());
  uint64_t left = budget;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const uint64_t remaining = counts.size() - i;
    if (counts[i] * remaining > left) return left / remaining;
    left -= counts[i];
  }
  return counts.empty() ? budget : counts.back();
}

void simplify_mesh(SceneMesh& mesh, uint64_t target_triangles) {
  const std::size_t target = std::max<uint64_t>(target_triangles, 1) * 3;
  const float* positions = &mesh.vertices[0].position.x;
  const std::size_t stride = sizeof(objl::Vertex);
  std::vector<uint32_t> out(mesh.indices.size());
  // Any error is accepted: the budget decides how far the collapses go.
  std::size_t count =
      meshopt_simplify(out.data(), mesh.indices.data(), mesh.indices.size(), positions,
                       mesh.vertices.size(), stride, target, 1.0f, 0, nullptr);
  if (count > target) {
    // The sloppy pass reads `out`, the result of the first pass, so it writes to a buffer of its
    // own.
    std::vector<uint32_t> sloppy(count);
    count = meshopt_simplifySloppy(sloppy.data(), out.data(), count, positions,
                                   mesh.vertices.size(), stride, target, 1.0f, nullptr);
    sloppy.resize(count);
    out.swap(sloppy);
  }
  out.resize(count);
  std::vector<objl::Vertex> vertices(mesh.vertices.size());
  // Renumbers `out` in place to match the new vertex order, so vertices and indices must be
  // swapped in together.
  const std::size_t used = meshopt_optimizeVertexFetch(
      vertices.data(), out.data(), out.size(), mesh.vertices.data(), mesh.vertices.size(), stride);
  vertices.resize(used);
  mesh.vertices.swap(vertices);
  mesh.indices.swap(out);
}

}  // namespace

void simplify_scene(Scene& scene, uint64_t budget) {
  if (scene_triangles(scene) <= budget) return;
  std::vector<uint64_t> counts;
  for (const SceneMesh& mesh : scene.meshes)
    counts.push_back(mesh.indices.size() / 3);
  const uint64_t share = common_share(counts, budget);
  for (SceneMesh& mesh : scene.meshes) {
    const uint64_t triangles = mesh.indices.size() / 3;
    if (triangles <= share) continue;
    simplify_mesh(mesh, share);
    scene.notes.push_back(mesh.file + " simplified from " + std::to_string(triangles) + " to " +
                          std::to_string(mesh.indices.size() / 3) + " triangles for the page");
  }
}

}  // namespace kesp
