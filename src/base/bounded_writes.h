#pragma once

#include <algorithm>
#include <streambuf>

#include "base/positioned_write.h"

namespace kesp {

// A stream buffer that hands what is written to it on to `target`, a large write in pieces of at
// most most_per_write bytes, so that a file stream's large writes (a glTF file's binary chunk)
// reach the system in calls of that size (why: most_per_write). It keeps nothing itself.
class BoundedWrites : public std::streambuf {
 public:
  explicit BoundedWrites(std::streambuf* target) : target_(target) {}

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      const std::streamsize piece =
          std::min<std::streamsize>(count - done, static_cast<std::streamsize>(most_per_write));
      const std::streamsize put = target_->sputn(bytes + done, piece);
      done += put;
      if (put < piece) break;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return target_->sputc(traits_type::to_char_type(c));
  }
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
};

}  // namespace kesp
