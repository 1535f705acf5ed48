#include "objl/split_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "objl/line_reader.h"
#include "objl/obj_syntax.h"
#include "objl/populate.h"

namespace objl::detail {
namespace {

using algorithm::Conversion;

// Element counts read before a point of the file.
struct Counts {
  uint32_t positions = 0, texcoords = 0, normals = 0;
};

struct RawFace {
  uint32_t corners;
  Counts before;  // counts of this half read before the face
};

// A boundary or usemtl line, placed before face number `face` of its half.
struct Cut {
  uint32_t face;
  syntax::Kind kind;
};

// Corner forms: the number of parts, and whether the texture coordinate part is used.
constexpr uint8_t parts_mask = 3, uses_texcoord = 4;

// What one thread reads from one half of the file.
struct Half {
  PodArray<std::array<float, 3>> positions, normals;
  PodArray<std::array<float, 2>> texcoords;
  PodArray<int32_t> corner_indices;  // three per corner; unused parts hold 0
  PodArray<uint8_t> corner_forms;
  PodArray<RawFace> faces;
  std::vector<Cut> cuts;
  bool failed = false;

  Counts counts() const {
    return {static_cast<uint32_t>(positions.size()), static_cast<uint32_t>(texcoords.size()),
            static_cast<uint32_t>(normals.size())};
  }
};

bool read_corner(Half& half, std::string_view corner, uint32_t& corners) {
  std::string_view parts[3];
  int count = syntax::split_corner(corner, parts);
  if (count == 0 || count == 4) return true;  // no vertex for this corner
  int32_t* index = half.corner_indices.reserve_more(3);
  index[1] = index[2] = 0;
  uint8_t form = static_cast<uint8_t>(count);
  bool ok = algorithm::to_int(parts[0], index[0]) == Conversion::ok;
  if (count == 2 || (count == 3 && !parts[1].empty())) {
    form |= uses_texcoord;
    ok = ok && algorithm::to_int(parts[1], index[1]) == Conversion::ok;
  }
  if (count == 3) ok = ok && algorithm::to_int(parts[2], index[2]) == Conversion::ok;
  if (!ok) return false;
  half.corner_indices.commit(3);
  half.corner_forms.push_back(form);
  ++corners;
  return true;
}

// Reads between `least` and `most` numbers; false when the line is bad.
bool read_floats(std::string_view text, float* out, int least, int most) {
  int count = syntax::fast_numbers(text, out, most);
  if (count < 0) {
    std::string_view bad;
    Conversion failure;
    count = syntax::read_numbers(text, out, most, bad, failure);
    if (failure != Conversion::ok) return false;
  }
  return count >= least;
}

// Appends one v, vt or vn element read from `text`: at least `least` numbers; numbers it does not
// hold are 0 (only a texture coordinate's v can be missing).
template <std::size_t N>
bool read_element(PodArray<std::array<float, N>>& list, std::string_view text, int least) {
  std::array<float, N>* element = list.reserve_more(1);
  element->fill(0);
  if (!read_floats(text, element->data(), least, static_cast<int>(N))) return false;
  list.commit(1);
  return true;
}

bool read_line(Half& half, std::string_view line) {
  std::string_view token;
  const syntax::Kind kind = syntax::classify(line, token);
  switch (kind) {
    case syntax::Kind::named_boundary:
    case syntax::Kind::boundary:
    case syntax::Kind::usemtl:
      half.cuts.push_back({static_cast<uint32_t>(half.faces.size()), kind});
      return true;
    case syntax::Kind::position:
      return read_element(half.positions, syntax::after_token(line, token), 3);
    case syntax::Kind::texcoord:
      return read_element(half.texcoords, syntax::after_token(line, token), 1);
    case syntax::Kind::normal:
      return read_element(half.normals, syntax::after_token(line, token), 3);
    case syntax::Kind::face: {
      RawFace face{0, half.counts()};
      std::string_view corners = algorithm::tail_of(line);
      const char* p = corners.data();
      const char* end = p + corners.size();
      // Corners are the fields between single spaces.
      while (p < end) {
        int32_t* index = half.corner_indices.reserve_more(3);
        bool texcoord = false;
        int parts = syntax::fast_corner(p, end, index, texcoord);
        if (parts > 0) {
          if (parts == 2) index[2] = 0;
          if (!texcoord) index[1] = 0;
          half.corner_indices.commit(3);
          half.corner_forms.push_back(static_cast<uint8_t>(parts | (texcoord ? uses_texcoord : 0)));
          ++face.corners;
        } else {
          const char* space = p;
          while (space < end && *space != ' ')
            ++space;
          if (!read_corner(half, std::string_view(p, static_cast<std::size_t>(space - p)),
                           face.corners)) {
            return false;
          }
          p = space;
        }
        if (p < end) ++p;  // the space that ends the corner
      }
      if (face.corners > 0) half.faces.push_back(face);
      return true;
    }
    case syntax::Kind::mtllib:
    case syntax::Kind::other:
      return true;
  }
  return true;
}

void read_half(const std::string& path, uint64_t begin, uint64_t end, Half& half) {
  try {
    LineReader reader;
    if (!reader.open(path, begin, end)) {
      half.failed = true;
      return;
    }
    std::string_view line;
    while (reader.next(line)) {
      if (!read_line(half, line)) {
        half.failed = true;
        return;
      }
    }
    half.failed = !reader.error().empty();
  } catch (...) {
    half.failed = true;
  }
}

// The first line end at or after the middle of the file; 0 when there is none to split at.
uint64_t split_point(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char window[1 << 16];
  uint64_t split = 0;
  for (uint64_t offset = size / 2; offset < size && split == 0;) {
    ssize_t got = pread(fd, window, sizeof window, static_cast<off_t>(offset));
    if (got <= 0) break;
    const void* newline = std::memchr(window, '\n', static_cast<std::size_t>(got));
    if (newline)
      split = offset + static_cast<uint64_t>(static_cast<const char*>(newline) - window) + 1;
    offset += static_cast<uint64_t>(got);
  }
  close(fd);
  return split < size ? split : 0;
}

// The element an OBJ index selects among `count` read so far (1 is the first, -1 the last).
bool resolve(int32_t n, uint32_t count, uint32_t& index) {
  int64_t position = n < 0 ? int64_t{count} + n : int64_t{n} - 1;
  if (n == 0 || position < 0 || position >= int64_t{count}) return false;
  index = static_cast<uint32_t>(position);
  return true;
}

// Joins the halves in file order into the first mesh, as the one-pass reader builds it.
class Joiner {
 public:
  explicit Joiner(FirstMesh& mesh) : mesh_(mesh) {}

  // False when an index selects no element.
  bool join(Half& first, Half& second) {
    Counts offset = first.counts();
    first.positions.append(second.positions.data(), second.positions.size());
    first.texcoords.append(second.texcoords.data(), second.texcoords.size());
    first.normals.append(second.normals.data(), second.normals.size());
    positions_ = &first.positions;
    texcoords_ = &first.texcoords;
    normals_ = &first.normals;
    if (!walk(first, Counts{})) return false;
    if (!walk(second, offset)) return false;
    if (has_mesh()) done_ = true;  // the end of the file closes the mesh
    return true;
  }

  bool emitted() const { return done_; }

 private:
  bool has_mesh() const { return !mesh_.vertices.empty() && !mesh_.indices.empty(); }

  void cut(syntax::Kind kind) {
    if (kind == syntax::Kind::usemtl) {
      if (has_mesh()) done_ = true;
    } else if (!group_started_) {
      group_started_ = true;
    } else if (has_mesh()) {
      done_ = true;
    }
  }

  bool walk(const Half& half, Counts offset) {
    std::size_t cut = 0, corner = 0;
    for (std::size_t f = 0; f < half.faces.size(); ++f) {
      for (; cut < half.cuts.size() && half.cuts[cut].face == f; ++cut)
        this->cut(half.cuts[cut].kind);
      const RawFace& face = half.faces[f];
      const uint32_t positions = offset.positions + face.before.positions;
      const uint32_t texcoords = offset.texcoords + face.before.texcoords;
      const uint32_t normals = offset.normals + face.before.normals;
      face_.clear();
      bool lacks_normals = false;
      for (uint32_t k = 0; k < face.corners; ++k, ++corner) {
        const int32_t* n = &half.corner_indices[3 * corner];
        const uint8_t form = half.corner_forms[corner];
        uint32_t p = 0, t = 0, v = 0;
        if (!resolve(n[0], positions, p)) return false;
        if ((form & uses_texcoord) && !resolve(n[1], texcoords, t)) return false;
        if ((form & parts_mask) == 3 && !resolve(n[2], normals, v)) return false;
        if (done_) continue;
        Vertex vertex;
        const std::array<float, 3>& position = (*positions_)[p];
        vertex.position = {position[0], position[1], position[2]};
        if (form & uses_texcoord) vertex.texcoord = {(*texcoords_)[t][0], (*texcoords_)[t][1]};
        if ((form & parts_mask) == 3) {
          const std::array<float, 3>& normal = (*normals_)[v];
          vertex.normal = {normal[0], normal[1], normal[2]};
        } else {
          lacks_normals = true;
        }
        face_.push_back(vertex);
      }
      if (!done_) add_face(lacks_normals);
    }
    for (; cut < half.cuts.size(); ++cut)
      this->cut(half.cuts[cut].kind);
    return true;
  }

  void add_face(bool lacks_normals) {
    const std::size_t n = face_.size();
    if (lacks_normals && n >= 3) {
      Vector3 normal = math::CrossV3(face_[0].position - face_[1].position,
                                     face_[2].position - face_[1].position);
      for (Vertex& vertex : face_)
        vertex.normal = normal;
    }
    const unsigned base = static_cast<unsigned>(mesh_.vertices.size());
    mesh_.vertices.append(face_.data(), n);
    if (n == 3) {
      unsigned* out = mesh_.indices.reserve_more(3);
      out[0] = base, out[1] = base + 1, out[2] = base + 2;
      mesh_.indices.commit(3);
      return;
    }
    local_.clear();
    Loader().VertexTriangluation(local_, face_);
    unsigned* out = mesh_.indices.reserve_more(local_.size());
    for (unsigned k : local_)
      *out++ = base + k;
    mesh_.indices.commit(local_.size());
  }

  FirstMesh& mesh_;
  const PodArray<std::array<float, 3>>* positions_ = nullptr;
  const PodArray<std::array<float, 2>>* texcoords_ = nullptr;
  const PodArray<std::array<float, 3>>* normals_ = nullptr;
  bool group_started_ = false;
  bool done_ = false;
  std::vector<Vertex> face_;
  std::vector<unsigned> local_;
};

// The join done by both threads at once, one half each. It needs to know beforehand where every
// face's vertices and indices go and where the first mesh ends, which the corner counts tell as
// long as every face in the mesh has at most four corners: a triangle gives 3 indices, a quad the
// 6 of its fixed split, smaller faces none. Otherwise the one-thread join runs.
class PlannedJoin {
 public:
  PlannedJoin(FirstMesh& mesh, Half& first, Half& second) : mesh_(mesh), halves_{&first, &second} {}

  // False when the plan cannot be made (a face of five or more corners in the mesh).
  bool plan() {
    bool group_started = false, done = false;
    uint64_t vertices = 0, indices = 0;
    auto cut = [&](syntax::Kind kind) {
      bool has_mesh = vertices > 0 && indices > 0;
      if (kind == syntax::Kind::usemtl) {
        done = done || has_mesh;
      } else if (!group_started) {
        group_started = true;
      } else {
        done = done || has_mesh;
      }
    };
    for (int h = 0; h < 2; ++h) {
      const Half& half = *halves_[h];
      vertex_start_[h] = vertices;
      index_start_[h] = indices;
      in_mesh_[h] = 0;
      std::size_t c = 0;
      for (std::size_t f = 0; f < half.faces.size() && !done; ++f) {
        for (; c < half.cuts.size() && half.cuts[c].face == f; ++c)
          cut(half.cuts[c].kind);
        if (done) break;
        const uint32_t n = half.faces[f].corners;
        if (n >= 5) return false;
        vertices += n;
        indices += n == 3 ? 3 : n == 4 ? 6 : 0;
        in_mesh_[h] = f + 1;
      }
      for (; c < half.cuts.size() && !done; ++c)
        cut(half.cuts[c].kind);
    }
    emitted_ = done || (vertices > 0 && indices > 0);
    if (vertices >= (uint64_t{1} << 32) || indices >= (uint64_t{1} << 32)) return false;
    vertices_ = vertices;
    indices_ = indices;
    return true;
  }

  // Builds the mesh with two threads; false when an index selects no element.
  bool build() {
    mesh_.vertices.reserve_more(vertices_);
    mesh_.vertices.commit(vertices_);
    mesh_.indices.reserve_more(indices_);
    mesh_.indices.commit(indices_);
    Counts offset = halves_[0]->counts();
    Half& first = *halves_[0];
    Half& second = *halves_[1];
    first.positions.append(second.positions.data(), second.positions.size());
    first.texcoords.append(second.texcoords.data(), second.texcoords.size());
    first.normals.append(second.normals.data(), second.normals.size());
    // Both halves at once, on the same worker threads as the passes that follow (the runtime
    // starts them while both threads have work, rather than while one waits).
    bool ok[2] = {true, true};
#pragma omp parallel for
    for (int h = 0; h < 2; ++h)
      ok[h] = build_half(h, h == 0 ? Counts{} : offset);
    return ok[0] && ok[1];
  }

  bool emitted() const {
    return emitted_;
  }

 private:
  bool build_half(int h, Counts offset) {
    const Half& half = *halves_[h];
    const Half& all = *halves_[0];  // holds the attributes of both halves
    Vertex* out = mesh_.vertices.data() + vertex_start_[h];
    unsigned* out_index = mesh_.indices.data() + index_start_[h];
    const uint64_t end_vertex = h == 0 ? vertex_start_[1] : vertices_;
    const uint64_t end_index = h == 0 ? index_start_[1] : indices_;
    populate_for_writing(out, (end_vertex - vertex_start_[h]) * sizeof(Vertex));
    populate_for_writing(out_index, (end_index - index_start_[h]) * sizeof(unsigned));
    unsigned base = static_cast<unsigned>(vertex_start_[h]);
    std::size_t corner = 0;
    for (std::size_t f = 0; f < half.faces.size(); ++f) {
      const RawFace& face = half.faces[f];
      const uint32_t positions = offset.positions + face.before.positions;
      const uint32_t texcoords = offset.texcoords + face.before.texcoords;
      const uint32_t normals = offset.normals + face.before.normals;
      const bool keep = f < in_mesh_[h];
      bool lacks_normals = false;
      for (uint32_t k = 0; k < face.corners; ++k, ++corner) {
        const int32_t* n = &half.corner_indices[3 * corner];
        const uint8_t form = half.corner_forms[corner];
        uint32_t p = 0, t = 0, v = 0;
        if (!resolve(n[0], positions, p)) return false;
        if ((form & uses_texcoord) && !resolve(n[1], texcoords, t)) return false;
        if ((form & parts_mask) == 3 && !resolve(n[2], normals, v)) return false;
        if (!keep) continue;
        Vertex& vertex = out[k];
        const std::array<float, 3>& position = all.positions[p];
        vertex.position = {position[0], position[1], position[2]};
        vertex.texcoord = {0, 0};
        vertex.normal = {0, 0, 0};
        if (form & uses_texcoord) vertex.texcoord = {all.texcoords[t][0], all.texcoords[t][1]};
        if ((form & parts_mask) == 3) {
          const std::array<float, 3>& normal = all.normals[v];
          vertex.normal = {normal[0], normal[1], normal[2]};
        } else {
          lacks_normals = true;
        }
      }
      if (!keep) continue;
      const uint32_t n = face.corners;
      if (lacks_normals && n >= 3) {
        Vector3 normal =
            math::CrossV3(out[0].position - out[1].position, out[2].position - out[1].position);
        for (uint32_t k = 0; k < n; ++k)
          out[k].normal = normal;
      }
      if (n == 3) {
        out_index[0] = base, out_index[1] = base + 1, out_index[2] = base + 2;
        out_index += 3;
      } else if (n == 4) {
        const unsigned quad[6] = {0, 1, 3, 1, 2, 3};
        for (unsigned q : quad)
          *out_index++ = base + q;
      }
      out += n;
      base += n;
    }
    return true;
  }

  FirstMesh& mesh_;
  Half* halves_[2];
  std::size_t in_mesh_[2] = {0, 0};
  uint64_t vertex_start_[2] = {0, 0}, index_start_[2] = {0, 0};
  uint64_t vertices_ = 0, indices_ = 0;
  bool emitted_ = false;
};

}  // namespace

SplitOutcome load_first_mesh_split(const std::string& path, uint64_t size, FirstMesh& mesh) {
  uint64_t split = split_point(path, size);
  if (split == 0) return SplitOutcome::fallback;
  Half halves[2];
  Half& first = halves[0];
  Half& second = halves[1];
  // read_half catches everything it might throw, as a parallel loop requires.
#pragma omp parallel for
  for (int h = 0; h < 2; ++h) {
    read_half(path, h == 0 ? 0 : split, h == 0 ? split : size, halves[h]);
  }
  if (first.failed || second.failed) return SplitOutcome::fallback;
  PlannedJoin planned(mesh, first, second);
  if (planned.plan()) {
    if (!planned.build()) return SplitOutcome::fallback;
    return planned.emitted() ? SplitOutcome::mesh : SplitOutcome::no_mesh;
  }
  Joiner joiner(mesh);
  if (!joiner.join(first, second)) return SplitOutcome::fallback;
  return joiner.emitted() ? SplitOutcome::mesh : SplitOutcome::no_mesh;
}

}  // namespace objl::detail
