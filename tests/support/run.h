#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// How a program is run, beyond its arguments.
struct RunOptions {
  // Caps the size of every file the run writes (RLIMIT_FSIZE); 0 for no cap. The signal the
  // kernel sends at the cap (SIGXFSZ) is left to the program.
  unsigned long file_size_limit = 0;
  // Standard output is a pipe whose reader has gone (SIGPIPE, EPIPE); `out` stays empty.
  bool closed_output = false;
  // Caps the number of open descriptors (RLIMIT_NOFILE); 0 for no cap.
  unsigned long open_files_limit = 0;
  // Variables set ("NAME", "value") in the program's environment.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // The program's environment holds only `environment`, in its order (not this process's).
  bool only_given_environment = false;
  // Run by the user nobody when the suite runs as root, so that file permissions hold for it (the
  // working directory must let that user in).
  bool unprivileged = false;
};

// Runs the built kesp_proc with `args` in the working directory `dir` and collects its output.
RunResult run_kesp_proc(const fs::path& dir, const std::vector<std::string>& args,
                        const RunOptions& options = {});

// Runs another build of kesp_proc (an earlier release, for a differential test) the same way.
RunResult run_other_kesp_proc(const std::string& binary, const fs::path& dir,
                              const std::vector<std::string>& args);

// Runs the built kesp_inspect with `args` in `dir`.
RunResult run_kesp_inspect(const fs::path& dir, const std::vector<std::string>& args,
                           const RunOptions& options = {});

// Runs the program at the path `program` (a tool the suite checks with) with `args` in `dir`.
RunResult run_tool(const std::string& program, const fs::path& dir,
                   const std::vector<std::string>& args);

// Writes `script` as dir/script.lua and runs kesp_proc on it in `dir`.
RunResult run_script(const fs::path& dir, const std::string& script,
                     const RunOptions& options = {});

void write_file(const fs::path& path, const std::string& content);

// Every file below `root` with its bytes, by path relative to `root`; folders as "name/". The
// manifest of what a run made (which holds file identities, different from run to run) is left
// out: the viewer never reads it.
std::map<std::string, std::string> tree(const fs::path& root);
std::string read_file(const fs::path& path);

}  // namespace test
