/*
 * Turns one model or series entry of a workspace into OBJ text, with an MTL beside it when a model
 * goes to a file. export_obj looks the id up in the index, loads the matching scene and takes its
 * mesh. The MTL is written and closed before the OBJ is opened. A few fprintf lines start the OBJ,
 * and Lines adds vertices and faces through the same FILE. Writes are not checked one by one:
 * finish reads the stream's error flag at the end, so Lines must have flushed before it runs.
 */
#include "inspect/export_obj.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/positioned_write.h"
#include "inspect/scene.h"

namespace kesp {
namespace {

// Closes the file when an exception unwinds, with the result ignored; on the normal path release()
// hands the file to finish, which does check it.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// `id` with every character at or below `last` made '_': control characters would end an OBJ
// line, and blanks split a material name.
std::string plain_name(const std::string& id, char last) {
  std::string name = id;
  for (char& c : name) {
    // Compared as unsigned, bytes of 0x80 and up in UTF-8 names stay; as a signed char they would
    // be negative and turn into '_'.
    if (static_cast<unsigned char>(c) <= static_cast<unsigned char>(last)) c = '_';
  }
  return name;
}

std::string material_name(const std::string& id) {
  return plain_name(id, ' ');
}

// The limit is 31 here, so blanks stay while tabs and line breaks become '_'.
std::string line_text(const std::string& text) {
  return plain_name(text, ' ' - 1);
}

// The lines of the geometry, formatted into a buffer and written most_per_write bytes at a time
// (why: most_per_write). Numbers are written by to_chars, which gives the text printf's "%.9g"
// and "%u" give (a test holds it to that), several times faster: printf was most of the time an
// export took.
class Lines {
 public:
  // The extra `longest` bytes let a number that starts just below most_per_write fit without a
  // flush in mid-line.
  explicit Lines(std::FILE* file) : file_(file), buffer_(most_per_write + longest) {}
  ~Lines() { flush(); }

  Lines& text(std::string_view text) {
    make_room(text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  // Nine significant digits are enough to read the same float back: 0.1f is written as
  // 0.100000001.
  Lines& number(float value) {
    make_room(longest);
    char* at = buffer_.data() + used_;
    used_ += static_cast<std::size_t>(
        std::to_chars(at, at + longest, static_cast<double>(value), std::chars_format::general, 9)
            .ptr -
        at);
    return *this;
  }
  Lines& number(unsigned value) {
    make_room(longest);
    char* at = buffer_.data() + used_;
    used_ += static_cast<std::size_t>(std::to_chars(at, at + longest, value).ptr - at);
    return *this;
  }
  // Ends a line; the buffer goes to the file once it holds most_per_write bytes.
  void end_line() {
    text("\n");
    if (used_ >= most_per_write) flush();
  }
  void flush() {
    std::fwrite(buffer_.data(), 1, used_, file_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t longest = 32;  // more than a number takes ("-1.17549435e-38")

  // One flush empties the whole buffer, so a piece must not be longer than the buffer itself.
  void make_room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) flush();
  }

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

void finish(std::FILE* file, const std::string& name, bool close) {
  // The flag is read before fclose, after which the stream may not be touched; closing or flushing
  // can still fail on its own, as it writes what stdio holds back.
  const bool failed = std::ferror(file) != 0;
  const bool closed = close ? std::fclose(file) == 0 : std::fflush(file) == 0;
  if (failed || !closed) throw Error("cannot write '" + name + "': " + errno_text());
}

}  // namespace

void export_obj(const Workspace& workspace, const std::string& id, const std::string& out,
                std::vector<std::string>& notes) {
  const bool known = std::any_of(
      workspace.contents.groups.begin(), workspace.contents.groups.end(),
      [&](const IndexGroup& group) { return group.kind != 'P' && fixed_text(group.id()) == id; });
  if (!known) throw Error(workspace.path, "no model or series entry has the id '" + id + "'");
  Scene scene = load_scene(workspace, {id});
  // Later entries with the same id wrote the geometry file last.
  const SceneEntry* entry = nullptr;
  for (const SceneEntry& candidate : scene.entries) {
    if (candidate.kind != 'P') entry = &candidate;
  }
  if (!entry) throw Error(workspace.path, "no model or series entry has the id '" + id + "'");
  const SceneMesh& mesh = scene.meshes[entry->mesh];

  const bool standard = out == "-";
  std::string mtl;
  if (entry->kind == 'G' && !standard) {
    const std::size_t slash = out.rfind('/');
    // A dot counts only after the last slash: "a.b/cube" gives "a.b/cube.mtl", and "a.b/cube.obj"
    // gives the same.
    const std::size_t dot = out.rfind('.');
    mtl = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
              ? out.substr(0, dot) + ".mtl"
              : out + ".mtl";
    // With `out` "cube.mtl" both names would be equal and opening the OBJ would wipe the colour,
    // so the MTL becomes "cube.mtl.mtl".
    if (mtl == out) mtl = out + ".mtl";
    File file(std::fopen(mtl.c_str(), "wb"));
    if (!file) throw Error("cannot create '" + mtl + "': " + errno_text());
    std::fprintf(file.get(), "# colour of %s, written by kesp_inspect\nnewmtl %s\n",
                 line_text(id).c_str(), material_name(id).c_str());
    std::fprintf(file.get(), "Kd %.9g %.9g %.9g\nd %.9g\n", entry->colour[0], entry->colour[1],
                 entry->colour[2], entry->colour[3]);
    finish(file.release(), mtl, true);
  } else if (entry->kind == 'G') {
    notes.push_back(id + ": the colour is not written when the OBJ goes to standard output");
  }

  // Stays null for standard output, so stdout is never closed here.
  File owned(standard ? nullptr : std::fopen(out.c_str(), "wb"));
  std::FILE* file = standard ? stdout : owned.get();
  if (!file) throw Error("cannot create '" + out + "': " + errno_text());
  std::fprintf(file, "# %s of workspace %s, written by kesp_inspect\n",
               line_text(mesh.file).c_str(), line_text(workspace.path).c_str());
  if (!mtl.empty()) {
    // Readers look for the MTL relative to the OBJ's directory, so the directory part is dropped.
    const std::size_t slash = mtl.rfind('/');
    std::fprintf(file, "mtllib %s\n",
                 (slash == std::string::npos ? mtl : mtl.substr(slash + 1)).c_str());
  }
  std::fprintf(file, "o %s\n", line_text(id).c_str());
  if (!mtl.empty()) std::fprintf(file, "usemtl %s\n", material_name(id).c_str());
  {
    // The inner block ends the life of `lines`, whose destructor writes the rest before finish
    // checks and closes the file.
    Lines lines(file);
    for (const objl::Vertex& v : mesh.vertices) {
      lines.text("v ").number(v.position.x).text(" ").number(v.position.y).text(" ");
      lines.number(v.position.z).end_line();
      lines.text("vt ").number(v.texcoord.x).text(" ").number(v.texcoord.y).end_line();
      lines.text("vn ").number(v.normal.x).text(" ").number(v.normal.y).text(" ");
      lines.number(v.normal.z).end_line();
    }
    const std::vector<uint32_t>& indices = mesh.indices;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
      lines.text("f");
      for (std::size_t k = 0; k < 3; ++k) {
        // OBJ counts from 1, and each vertex wrote one v, vt and vn, so one number serves all
        // three: indices 0, 1, 2 give "f 1/1/1 2/2/2 3/3/3".
        const unsigned corner = indices[t + k] + 1;
        lines.text(" ").number(corner).text("/").number(corner).text("/").number(corner);
      }
      lines.end_line();
    }
  }
  finish(standard ? file : owned.release(), standard ? "standard output" : out, !standard);
}

}  // namespace kesp
