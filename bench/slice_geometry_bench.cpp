// Reading a slice geometry text: kesp's reader against the plain fgets + sscanf reading of the
// same file, side by side, with a check that both give the same vertices and indices; and against
// reading the file's bytes and nothing more, as `cat FILE > /dev/null` does (the floor). With
// --after-pause, each reading also runs in a fresh process after a pause of four seconds, as a
// run of kesp_proc meets it (memory the machine left unused is handed back to its host meanwhile).
//
//   slice_geometry_bench FILE [VERTICES FACES] [--after-pause]
//   (writes FILE first when the counts are given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "entries/slice_geometry.h"

namespace {

void generate(const char* path, long vertices, long faces) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) std::exit(1);
  std::fprintf(out, "# generated slice geometry\n");
  for (long i = 0; i < vertices; ++i) {
    std::fprintf(out, "v %.6f %.6f %.6f\n", (i % 1000) * 0.01, (i / 1000) * 0.01, (i % 7) * 0.125);
  }
  for (long i = 0; i < faces; ++i) {
    long a = (i * 7919) % vertices + 1;
    std::fprintf(out, "f %ld %ld %ld\n", a, a % vertices + 1, (a + 1000) % vertices + 1);
  }
  std::fclose(out);
}

// The straightforward reading: two passes of fgets into a 4096-byte buffer and sscanf per line.
struct PlainGeometry {
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
};

PlainGeometry read_with_sscanf(const char* path) {
  PlainGeometry geometry;
  char line[4096];
  for (int pass = 0; pass < 2; ++pass) {
    std::FILE* in = std::fopen(path, "rb");
    if (!in) std::exit(1);
    while (std::fgets(line, sizeof line, in)) {
      const char* p = line;
      while (*p == ' ' || *p == '\t')
        ++p;
      if (p[1] != ' ' && p[1] != '\t') continue;
      if (pass == 0 && p[0] == 'v') {
        float x = 0, y = 0, z = 0;
        std::sscanf(p + 1, " %f %f %f", &x, &y, &z);
        geometry.vertices.push_back({{x, y, z}, {}, {}});
      } else if (pass == 1 && p[0] == 'f') {
        unsigned a = 0, b = 0, c = 0;
        std::sscanf(p + 1, " %u %u %u", &a, &b, &c);
        geometry.indices.insert(geometry.indices.end(), {a - 1, b - 1, c - 1});
      }
    }
    std::fclose(in);
  }
  return geometry;
}

// What `cat FILE > /dev/null` costs: the file read in 128 KiB pieces into one page-aligned buffer,
// as cat's is. (Where a buffer lies matters here: the kernel copies from the page cache at about
// 10 GB/s to an address that agrees with the source within a page, at 1.8 GB/s to one 1-31 bytes
// past it, so a static buffer made the floor depend on where the linker put it.)
std::size_t read_bytes(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) std::exit(1);
  std::setvbuf(in, nullptr, _IONBF, 0);
  constexpr std::size_t size = 128 * 1024;
  static char* const buffer = static_cast<char*>(std::aligned_alloc(4096, size));
  std::size_t total = 0;
  for (std::size_t got; (got = std::fread(buffer, 1, size, in)) > 0;)
    total += got;
  std::fclose(in);
  return total;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time one reading (`what`: "kesp" or "cat") takes in a fresh process of this program, started
// after a pause of four seconds. (A forked copy of this process could not run OpenMP's threads.)
double after_pause(const char* self, const char* what, const char* path) {
  sleep(4);
  int times[2];
  if (pipe(times) != 0) std::exit(1);
  const std::string descriptor = std::to_string(times[1]);
  const pid_t child = fork();
  if (child == 0) {
    close(times[0]);
    execl(self, self, "--once", what, path, descriptor.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(times[1]);
  double seconds = 0;
  if (read(times[0], &seconds, sizeof seconds) != sizeof seconds) std::exit(1);
  waitpid(child, nullptr, 0);
  close(times[0]);
  return seconds;
}

// The child's side: one reading, its time written to the descriptor.
int once(const std::string& what, const char* path, int descriptor) {
  const auto start = std::chrono::steady_clock::now();
  if (what == "kesp") {
    uint64_t hash;
    kesp::read_slice_geometry(path, &hash);
  } else {
    read_bytes(path);
  }
  const double seconds = seconds_since(start);
  return write(descriptor, &seconds, sizeof seconds) == sizeof seconds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--once") return once(args[1], argv[3], std::atoi(argv[4]));
  const bool pause = !args.empty() && args.back() == "--after-pause";
  if (pause) args.pop_back();
  if (args.size() != 1 && args.size() != 3) return 2;
  if (args.size() == 3) generate(argv[1], std::atol(argv[2]), std::atol(argv[3]));
  std::vector<double> ours, plain, bytes;
  bool same = true;
  // kesp and the byte reading alternate; the sscanf reading runs after them, as its many small
  // allocations would leave the memory in another state for the next kesp run.
  std::vector<kesp::SliceGeometry> kept;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    uint64_t hash;  // a run keeps the text's hash for its manifest
    kept.push_back(kesp::read_slice_geometry(argv[1], &hash));
    ours.push_back(seconds_since(start));
    kept.pop_back();
    start = std::chrono::steady_clock::now();
    read_bytes(argv[1]);
    bytes.push_back(seconds_since(start));
  }
  const kesp::SliceGeometry fast = kesp::read_slice_geometry(argv[1]);
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    PlainGeometry slow = read_with_sscanf(argv[1]);
    plain.push_back(seconds_since(start));
    same = same && fast.vertices.size() == slow.vertices.size() &&
           fast.indices.size() == slow.indices.size() &&
           std::equal(slow.vertices.begin(), slow.vertices.end(), fast.vertices.begin()) &&
           std::equal(slow.indices.begin(), slow.indices.end(), fast.indices.begin());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  std::sort(bytes.begin(), bytes.end());
  std::printf(
      "| slice geometry text | kesp %.3f s | fgets+sscanf %.3f s | speed-up %.1fx | %s | reading "
      "the bytes (cat) %.3f s | kesp / cat %.1f |\n",
      ours[2], plain[1], plain[1] / ours[2], same ? "identical" : "DIFFERENT", bytes[2],
      ours[2] / bytes[2]);
  if (pause) {
    std::vector<double> fresh_ours, fresh_bytes;
    for (int run = 0; run < 5; ++run) {
      fresh_ours.push_back(after_pause("/proc/self/exe", "kesp", argv[1]));
      fresh_bytes.push_back(after_pause("/proc/self/exe", "cat", argv[1]));
    }
    std::sort(fresh_ours.begin(), fresh_ours.end());
    std::sort(fresh_bytes.begin(), fresh_bytes.end());
    std::printf(
        "| the same, each in a fresh process after a pause | kesp %.3f s (%.3f-%.3f) | reading the "
        "bytes (cat) %.3f s | kesp / cat %.1f |\n",
        fresh_ours[2], fresh_ours[0], fresh_ours[4], fresh_bytes[2],
        fresh_ours[2] / fresh_bytes[2]);
  }
  return same ? 0 : 1;
}
