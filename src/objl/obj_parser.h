#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/report.h"
#include "memory/pod_array.h"
#include "objl/algorithm.h"
#include "objl/face.h"
#include "objl/line_reader.h"
#include "objl/mesh_rules.h"
#include "objl/obj_syntax.h"
#include "text/escape.h"

namespace objl {

// The one-pass reading of an OBJ file: its statements in file order, each applied as the format's
// rules say (objl/mesh_rules.h), handed to a sink that keeps what its caller needs. This is the
// plain reading of the format; the chunked reader (objl/chunk_read.h) must give the same result.
//
// A sink provides:
//   bool wants_faces()        whether faces are still wanted (they are read and checked anyway)
//   bool has_mesh()           whether the accumulated mesh has vertices and indices
//   void add_face(face, scratch)  a face's vertices, its normal given, to the accumulated mesh
//   void skip_face(corners)   a face that is not wanted, by its number of vertices
//   void emit(name)           the accumulated mesh is cut here under `name`
//   void load_materials(path) an "mtllib" line
//   void finish(material_names)  the end of the file, after the last cut
template <typename Sink>
class ObjParser {
 public:
  // The element lists are mapped from `reuse` when it is given (memory/page_reuse.h).
  // `meter`, when given, advances by the bytes read.
  ObjParser(Sink& sink, const std::string& path, LineReader& reader, kesp::PageReuse* reuse,
            kesp::Reporter::Meter* meter = nullptr)
      : sink_(sink),
        path_(path),
        reader_(reader),
        meter_(meter),
        positions_(reuse),
        texcoords_(reuse),
        normals_(reuse) {}

  // Reads the whole file; false when reading fails part way. Bad content throws kesp::Error
  // naming the file and the line.
  bool run() {
    std::string_view line;
    if (reader_.next(line)) {
      if (const char* reason = syntax::unreadable_encoding(line)) throw kesp::Error(path_, reason);
      statement(syntax::without_utf8_mark(line));
      uint64_t counted = 0;
      while (reader_.next(line)) {
        statement(line);
        if (meter_ && (reader_.line_number() & 0xFFFF) == 0) {
          meter_->advance(reader_.position() - counted);
          counted = reader_.position();
        }
      }
    }
    if (!reader_.error().empty()) return false;
    if (rules::MeshCuts::end_closes(sink_.has_mesh())) sink_.emit(mesh_name_);
    sink_.finish(material_names_);
    return true;
  }

  // What the file held that no mesh stores, as far as it was read.
  const rules::Unstored& unstored() const { return unstored_; }

 private:
  [[noreturn]] void fail(const std::string& reason) const {
    throw kesp::Error::at(path_, reader_.line_number(), reason);
  }

  // A piece of the line, quoted in a message.
  static std::string quoted(std::string_view piece) {
    return "'" + kesp::text::escaped(piece) + "'";
  }

  void statement(std::string_view line) {
    std::string_view token;
    switch (syntax::classify(line, token)) {
      case syntax::Kind::named_boundary:
        boundary(line, true);
        break;
      case syntax::Kind::boundary:
        boundary(line, false);
        break;
      case syntax::Kind::face:
        face(algorithm::tail_of(line));
        break;
      case syntax::Kind::position: {
        float* xyz = positions_.reserve_more(1)->data();
        const std::string_view more = numbers(line, token, xyz, 3, 3);
        if (syntax::is_vertex_colour(more)) unstored_.colour_at(reader_.line_number());
        positions_.commit(1);
        break;
      }
      case syntax::Kind::texcoord: {
        float* uv = texcoords_.reserve_more(1)->data();
        uv[1] = 0;
        numbers(line, token, uv, 1, 2);
        texcoords_.commit(1);
        break;
      }
      case syntax::Kind::normal: {
        float* xyz = normals_.reserve_more(1)->data();
        numbers(line, token, xyz, 3, 3);
        normals_.commit(1);
        break;
      }
      case syntax::Kind::usemtl:
        material_names_.emplace_back(algorithm::tail_of(line));
        if (rules::MeshCuts::usemtl_closes(sink_.has_mesh())) {
          sink_.emit(rules::usemtl_mesh_name(mesh_name_));
        }
        break;
      case syntax::Kind::mtllib: {
        std::string prefix = path_.substr(0, path_.rfind('/') + 1);
        sink_.load_materials(prefix + std::string(algorithm::tail_of(line)));
        break;
      }
      case syntax::Kind::other:
        if (rules::unstored_element(token)) unstored_.element_at(reader_.line_number(), token);
        break;
    }
  }

  void boundary(std::string_view line, bool named) {
    const bool closes = cuts_.boundary_closes(sink_.has_mesh());
    if (closes) sink_.emit(mesh_name_);
    mesh_name_ = rules::next_mesh_name(named, closes, algorithm::tail_of(line));
  }

  // Reads between `least` and `most` numbers of a v, vt or vn line; any run of spaces and tabs
  // separates them. Numbers after `most` are ignored. Returns the text after the last one read.
  std::string_view numbers(std::string_view line, std::string_view what, float* out, int least,
                           int most) {
    std::string_view bad, rest;
    algorithm::CoordinateFault fault;
    const std::string_view text = syntax::after_token(line, what);
    const char* stop = text.data();
    int count = syntax::read_numbers(text, out, most, bad, rest, fault, &stop);
    if (fault != algorithm::CoordinateFault::none) number_error(bad, rest, fault);
    if (count < least) {
      fail("a " + quoted(what) + " line needs " + (least == 1 ? "a number" : "three numbers"));
    }
    return text.substr(static_cast<std::size_t>(stop - text.data()));
  }

  [[noreturn]] void number_error(std::string_view text, std::string_view rest,
                                 algorithm::CoordinateFault fault) const {
    switch (fault) {
      case algorithm::CoordinateFault::out_of_range:
        fail(quoted(text) + " is out of single-precision range");
      case algorithm::CoordinateFault::not_finite:
        fail(quoted(text) + " is not a finite number");
      case algorithm::CoordinateFault::trailing:
        fail(quoted(text) + " is not a number: " + quoted(rest) + " follows its number" +
             (rest.starts_with(',') ? " (decimal comma?)" : ""));
      default:
        fail(quoted(text) + " is not a number");
    }
  }

  // The element of `list` (the lines of `kind` read so far) that a corner's index selects.
  template <typename T>
  const T& element(const kesp::PodArray<T>& list, syntax::Kind kind, std::string_view index,
                   std::string_view corner, const char* what) const {
    const char* reason = nullptr;
    std::size_t used = 0;
    int64_t position = algorithm::element_position(list.size(), index, &reason, &used);
    if (position >= 0 && !algorithm::ends_after_digits(index, used)) {
      position = -1;
      reason = "is not a number: it goes on after its digits";
    }
    if (position < 0) {
      std::string message = "face corner " + quoted(corner) + ": " + what + " index " +
                            quoted(index) + " " + reason + " (" + std::to_string(list.size()) +
                            " read so far";
      // An index past the elements read so far may name one the file defines further on, as
      // some exporters write them: the message says so, rather than leave the file looking cut.
      const std::size_t line = reader_.line_number();
      int32_t n = 0;
      if (kesp::text::to_int(index, n) == kesp::text::Conversion::ok && n > 0 &&
          static_cast<std::size_t>(n) > list.size()) {
        const std::size_t all = list.size() + later_lines(kind);
        if (static_cast<std::size_t>(n) <= all) {
          message += "; the file holds " + std::to_string(all) +
                     ", the others after this line: elements must come before the faces that "
                     "name them";
        }
      }
      throw kesp::Error::at(path_, line, message + ")");
    }
    return list[static_cast<std::size_t>(position)];
  }

  // The lines of `kind` after the current one, read on to the end of the file (only a message
  // needs them; the reading stops there).
  std::size_t later_lines(syntax::Kind kind) const {
    std::size_t count = 0;
    std::string_view text, token;
    while (reader_.next(text))
      count += syntax::classify(text, token) == kind;
    return count;
  }

  void corner_vertex(std::string_view corner, bool& lacks_normals) {
    std::string_view parts[3];
    const int count = syntax::split_corner(corner, parts);
    const rules::CornerForm form = rules::corner_form(count, count >= 2 && parts[1].empty());
    if (!form.vertex) {
      if (count > 3) unstored_.corner_at(reader_.line_number(), corner);
      return;
    }
    Vertex vertex;
    const std::array<float, 3>& p =
        element(positions_, syntax::Kind::position, parts[0], corner, "position");
    vertex.position = {p[0], p[1], p[2]};
    if (form.texcoord) {
      const std::array<float, 2>& uv =
          element(texcoords_, syntax::Kind::texcoord, parts[1], corner, "texture coordinate");
      vertex.texcoord = {uv[0], uv[1]};
    }
    if (form.normal) {
      const std::array<float, 3>& n =
          element(normals_, syntax::Kind::normal, parts[2], corner, "normal");
      vertex.normal = {n[0], n[1], n[2]};
    } else {
      lacks_normals = true;
    }
    face_.push_back(vertex);
  }

  void face(std::string_view corners) {
    face_.clear();
    bool lacks_normals = false;
    syntax::for_each_corner(corners,
                            [&](std::string_view corner) { corner_vertex(corner, lacks_normals); });
    if (face_.size() < 3) unstored_.face_at(reader_.line_number());
    if (!sink_.wants_faces()) {
      sink_.skip_face(face_.size());
      return;
    }
    if (lacks_normals) give_face_normal(face_.data(), face_.size());
    sink_.add_face(face_, local_indices_);
  }

  Sink& sink_;
  const std::string& path_;
  LineReader& reader_;
  kesp::Reporter::Meter* meter_;
  kesp::PodArray<std::array<float, 3>> positions_;
  kesp::PodArray<std::array<float, 2>> texcoords_;
  kesp::PodArray<std::array<float, 3>> normals_;
  rules::MeshCuts cuts_;
  rules::Unstored unstored_;
  std::string mesh_name_;
  std::vector<std::string> material_names_;
  std::vector<Vertex> face_;
  std::vector<unsigned> local_indices_;
};

}  // namespace objl
