#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace objl {

// A texture coordinate: u in x, v in y.
struct Vector2 {
  float x = 0, y = 0;
  bool operator==(const Vector2&) const = default;
};

// A position or direction. All operations are in single precision.
struct Vector3 {
  float x = 0, y = 0, z = 0;

  // Exact equality of all three components: two vertices are the same when their positions are.
  bool operator==(const Vector3&) const = default;
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
};

namespace math {

// Cross product, not normalised.
inline Vector3 CrossV3(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float DotV3(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float MagnitudeV3(const Vector3& a) {
  return std::sqrt(DotV3(a, a));
}

}  // namespace math

// One corner of a face. This is also the 32-byte vertex of the geometry files, so its layout is
// fixed: position, normal, texture coordinate, eight floats with no gaps.
struct Vertex {
  Vector3 position;
  Vector3 normal;
  Vector2 texcoord;
  bool operator==(const Vertex&) const = default;
};

static_assert(sizeof(Vector3) == 12 && sizeof(Vector2) == 8);
static_assert(sizeof(Vertex) == 32 && offsetof(Vertex, position) == 0 &&
              offsetof(Vertex, normal) == 12 && offsetof(Vertex, texcoord) == 24);

// One material of an MTL library. The system stores these values and interprets none of them.
struct Material {
  std::string name;
  Vector3 Ka, Kd, Ks;
  float Ns = 0, Ni = 0, d = 0;
  int illum = 0;
  std::string map_Ka, map_Kd, map_Ks, map_Ns, map_d, map_bump;
};

// One group of triangles with its own, unshared vertices; indices index `vertices`.
struct Mesh {
  Mesh() = default;
  Mesh(const std::vector<Vertex>& vertices_in, const std::vector<unsigned>& indices_in)
      : vertices(vertices_in), indices(indices_in) {}

  std::string name;
  std::vector<Vertex> vertices;
  std::vector<unsigned> indices;
  Material material;
};

}  // namespace objl
