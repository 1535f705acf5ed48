// The peer pipeline a user would write with tinyobjloader: load with triangulation, build the
// unshared vertex array and the index list, compress both with LZ4's fast block compressor and
// write them in the same layout as a geometry file.
//
//   peer_tinyobj IN.obj OUT.kgeo
#include <lz4.h>
#include <tiny_obj_loader.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Turns each face corner into a vertex of its own: the loop in main gathers the corner's
// attributes from the parsed arrays, so nothing is shared and the indices simply count up across
// all shapes. The vertex and index arrays then become two separate LZ4 blocks. Member order
// matters, since the structs are compressed as they lie in memory.
struct Vertex {
  float position[3], normal[3], texcoord[2];
};

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(argv[1], config)) {
    std::fprintf(stderr, "%s\n", reader.Error().c_str());
    return 1;
  }
  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    for (const tinyobj::index_t& index : shape.mesh.indices) {
      Vertex v{};
      for (int k = 0; k < 3; ++k)
        v.position[k] = attrib.vertices[3 * index.vertex_index + k];
      // tinyobjloader gives -1 for an attribute the face leaves out; the zeros from the
      // initialiser then stay.
      if (index.normal_index >= 0) {
        for (int k = 0; k < 3; ++k)
          v.normal[k] = attrib.normals[3 * index.normal_index + k];
      }
      if (index.texcoord_index >= 0) {
        for (int k = 0; k < 2; ++k)
          v.texcoord[k] = attrib.texcoords[2 * index.texcoord_index + k];
      }
      // Must come before the push, while the size is still the new vertex's index: 0 for the first
      // corner.
      indices.push_back(static_cast<uint32_t>(vertices.size()));
      vertices.push_back(v);
    }
  }
  int vertex_bytes = static_cast<int>(vertices.size() * sizeof(Vertex));
  int index_bytes = static_cast<int>(indices.size() * sizeof(uint32_t));
  std::vector<char> vertex_block(LZ4_compressBound(vertex_bytes));
  std::vector<char> index_block(LZ4_compressBound(index_bytes));
  int32_t cv =
      LZ4_compress_default(reinterpret_cast<const char*>(vertices.data()), vertex_block.data(),
                           vertex_bytes, static_cast<int>(vertex_block.size()));
  int32_t ci =
      LZ4_compress_default(reinterpret_cast<const char*>(indices.data()), index_block.data(),
                           index_bytes, static_cast<int>(index_block.size()));
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  uint32_t counts[2] = {static_cast<uint32_t>(vertices.size()),
                        static_cast<uint32_t>(indices.size())};
  // The counts fill bytes 0 to 7, cv sits at 8 and its block at 12, so ci lands at 12 + cv.
  std::fwrite(counts, 4, 2, out);
  std::fwrite(&cv, 4, 1, out);
  std::fwrite(vertex_block.data(), 1, cv, out);
  std::fwrite(&ci, 4, 1, out);
  std::fwrite(index_block.data(), 1, ci, out);
  return std::fclose(out) == 0 ? 0 : 1;
}
