// The manifest: content hashes that agree however they are computed, records that survive a save
// and a load exactly (names with tabs and line ends included), and anything damaged read as none.
#include "workspace/manifest.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>

#include <xxhash.h>

#include "support/run.h"

namespace {

namespace fs = test::fs;

TEST(Manifest, ContentHashIsTheSameInPiecesInMemoryAndFromAFile) {
  std::mt19937 random(3);
  test::TempDir dir;
  const std::size_t piece = kesp::ContentHash::piece;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1, 4 * piece + 5, 5 * piece}) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    const uint64_t in_memory = kesp::hash_bytes(bytes.data(), bytes.size());
    kesp::ContentHash streamed;
    for (std::size_t at = 0; at < size; at += 1000003)
      streamed.update(bytes.data() + at, std::min<std::size_t>(1000003, size - at));
    EXPECT_EQ(streamed.digest(), in_memory) << size;
    test::write_file(dir / "f", bytes);
    uint64_t from_file = 0;
    ASSERT_TRUE(kesp::hash_file((dir / "f").string(), from_file));
    EXPECT_EQ(from_file, in_memory) << size;
    // A piece at a time, then the rest at once; and all at once.
    for (int steps : {2, 0}) {
      kesp::FileHashing hashing((dir / "f").string());
      for (int k = 0; k < steps && !hashing.done(); ++k)
        EXPECT_TRUE(hashing.step()) << size;
      uint64_t stepped = 0;
      ASSERT_TRUE(hashing.result(stepped)) << size;
      EXPECT_EQ(stepped, in_memory) << size;
      EXPECT_TRUE(hashing.done());
      EXPECT_FALSE(hashing.step());
    }
    // Piece by piece, last to first (as threads that become free take them).
    kesp::PiecewiseFileHash pieces((dir / "f").string());
    ASSERT_EQ(pieces.pieces(), static_cast<int>(size / piece + 1)) << size;
    for (int k = pieces.pieces() - 1; k >= 0; --k)
      pieces.hash(k);
    uint64_t by_pieces = 0;
    ASSERT_TRUE(pieces.result(by_pieces)) << size;
    EXPECT_EQ(by_pieces, in_memory) << size;
    if (size > 0) {
      bytes[size / 2] ^= 1;
      EXPECT_NE(kesp::hash_bytes(bytes.data(), bytes.size()), in_memory) << size;
    }
  }
  uint64_t none = 0;
  EXPECT_FALSE(kesp::hash_file((dir / "missing").string(), none));
  EXPECT_FALSE(kesp::hash_file(dir.path().string(), none));
  for (const fs::path& unreadable : {dir / "missing", dir.path()}) {
    kesp::FileHashing hashing(unreadable.string());
    EXPECT_TRUE(hashing.done());
    EXPECT_FALSE(hashing.result(none));
    const kesp::PiecewiseFileHash pieces(unreadable.string());
    EXPECT_EQ(pieces.pieces(), 0);
    EXPECT_FALSE(pieces.result(none));
  }
  // A piece left unhashed, or one the file no longer holds whole (cut short after it was opened),
  // gives no hash.
  test::write_file(dir / "g", std::string(2 * piece + 7, 'x'));
  {
    kesp::PiecewiseFileHash pieces((dir / "g").string());
    pieces.hash(0);
    pieces.hash(2);
    EXPECT_FALSE(pieces.result(none));
    fs::resize_file(dir / "g", piece + 3);
    pieces.hash(1);
    EXPECT_FALSE(pieces.result(none));
  }
}

kesp::Manifest sample(const fs::path& workspace) {
  test::write_file(workspace / "src.obj", "v 0 0 0\n");
  kesp::Manifest manifest;
  kesp::GeometryRecord geometry;
  geometry.kind = "GEO";
  geometry.source = "\todd\tname\nwith\\escapes\r.obj\\";  // escapes first, last, of each kind
  geometry.selection = "all";
  geometry.source_identity = kesp::identify((workspace / "src.obj").string());
  geometry.source_hash = 0xfedcba9876543210u;
  geometry.output_hash = 42;
  geometry.meshes = 3, geometry.faces = 10, geometry.stored_faces = 4;
  geometry.unstored = "2 corners of more than three '/'-separated parts\n1 face";
  manifest.set("geo/m.kgeo", geometry);
  manifest.set("sli/s/c/a", kesp::CopyRecord{"s/c/a", geometry.source_identity, {}});
  return manifest;
}

TEST(Manifest, RecordsSurviveASaveAndALoad) {
  test::TempDir dir;
  const kesp::Manifest saved = sample(dir.path());
  saved.save(dir.path().string());
  kesp::Manifest loaded;
  loaded.load(dir.path().string());
  ASSERT_EQ(loaded.size(), 2u);
  const kesp::GeometryRecord* g = loaded.geometry("geo/m.kgeo");
  ASSERT_NE(g, nullptr);
  const kesp::GeometryRecord* expected = saved.geometry("geo/m.kgeo");
  EXPECT_EQ(g->kind, expected->kind);
  EXPECT_EQ(g->source, expected->source);
  EXPECT_EQ(g->selection, expected->selection);
  EXPECT_EQ(g->source_identity, expected->source_identity);
  EXPECT_EQ(g->source_identity.settled, expected->source_identity.settled);
  EXPECT_EQ(g->source_hash, expected->source_hash);
  EXPECT_EQ(g->output_hash, 42u);
  EXPECT_EQ(g->meshes, 3u);
  EXPECT_EQ(g->stored_faces, 4u);
  EXPECT_EQ(g->unstored, expected->unstored);
  const kesp::CopyRecord* c = loaded.copy("sli/s/c/a");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->source, "s/c/a");
  EXPECT_FALSE(c->output_identity.exists);
}

// A series of many files has as many copy records: they are written in pieces, hashed on the way,
// and set in any order (in the order of their paths, backwards, and again to replace one).
TEST(Manifest, ManyCopyRecordsSurviveASaveAndALoad) {
  test::TempDir dir;
  kesp::Manifest saved;
  constexpr int count = 30000;  // about 4 MB of records
  auto key = [](int k) { return "sli/s/c/" + std::to_string(100000 + k); };
  auto identity = [](int k) {
    kesp::FileIdentity id;
    id.exists = true, id.settled = k % 3 != 0;
    id.device = 7, id.inode = 1000000 + static_cast<uint64_t>(k),
    id.size = static_cast<uint64_t>(k);
    id.modified = 1700000000123456789 + k, id.changed = -k;
    return id;
  };
  for (int k = count / 2; k < count; ++k)
    saved.set(key(k), kesp::CopyRecord{"s/c/" + std::to_string(k), identity(k), identity(k + 1)});
  for (int k = count / 2 - 1; k >= 0; --k)
    saved.set(key(k), kesp::CopyRecord{"s/c/" + std::to_string(k), identity(k), identity(k + 1)});
  saved.set(key(count / 3), kesp::CopyRecord{"replaced", identity(1), identity(2)});
  saved.save(dir.path().string());
  EXPECT_GT(fs::file_size(dir / ".kesp_manifest"), 3u << 20);
  kesp::Manifest loaded;
  loaded.load(dir.path().string());
  ASSERT_EQ(loaded.size(), static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const kesp::CopyRecord* c = loaded.copy(key(k));
    ASSERT_NE(c, nullptr) << k;
    const bool replaced = k == count / 3;
    EXPECT_EQ(c->source, replaced ? "replaced" : "s/c/" + std::to_string(k));
    EXPECT_EQ(c->source_identity, identity(replaced ? 1 : k));
    EXPECT_EQ(c->source_identity.settled, identity(replaced ? 1 : k).settled);
    EXPECT_EQ(c->output_identity, identity(replaced ? 2 : k + 1));
  }
}

// A series' copies set together give the manifest that setting them one by one gives, whatever
// their order and whatever the map holds already: records among them and after them, a geometry
// record under one of their paths, a path twice in the batch (the last one stays).
TEST(Manifest, CopiesSetTogetherAreSetAsOneByOne) {
  test::TempDir dir;
  auto key = [](int k) { return "sli/s/c/" + std::to_string(1000 + k); };
  auto record = [](int k, const char* tag) {
    kesp::FileIdentity id;
    id.exists = true, id.settled = true, id.inode = static_cast<uint64_t>(k);
    return kesp::CopyRecord{tag + std::to_string(k), id, id};
  };
  std::vector<std::vector<int>> orders = {{}, {}, {}};
  for (int k = 0; k < 300; ++k)
    orders[0].push_back(k), orders[1].push_back(299 - k), orders[2].push_back((k * 7919) % 300);
  orders[2].push_back(5);  // twice
  for (const std::vector<int>& order : orders) {
    auto earlier = [&](kesp::Manifest& manifest) {
      for (int k : {-1, 0, 10, 11, 150, 299, 400})
        manifest.set(key(k), record(k, "old"));
      manifest.set(key(20), kesp::GeometryRecord{});
    };
    kesp::Manifest one_by_one, together;
    earlier(one_by_one);
    earlier(together);
    std::vector<std::pair<std::string, kesp::CopyRecord>> batch;
    for (std::size_t at = 0; at < order.size(); ++at) {
      const char* tag = at + 1 == order.size() ? "last" : "new";
      one_by_one.set(key(order[at]), record(order[at], tag));
      batch.emplace_back(key(order[at]), record(order[at], tag));
    }
    // Every other place has none.
    together.set_copies(2 * batch.size(),
                        [&](std::size_t k, std::string& output, kesp::CopyRecord& copy) {
                          if (k % 2 == 1) return false;
                          output = batch[k / 2].first, copy = batch[k / 2].second;
                          return true;
                        });
    ASSERT_EQ(together.size(), one_by_one.size());
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    one_by_one.save((dir / "a").string());
    together.save((dir / "b").string());
    EXPECT_EQ(test::read_file(dir / "b" / ".kesp_manifest"),
              test::read_file(dir / "a" / ".kesp_manifest"));
  }
}

// The saved text, byte for byte, against the format written out here field by field: records in
// the order of their outputs, text fields escaped, numbers in decimal (negative times too),
// across the pieces the text is written in, sealed by the count and the hash of all before it.
TEST(Manifest, SavedTextIsTheFormatByteForByte) {
  test::TempDir dir;
  auto escaped = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '\t')
        out += "\\t";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else
        out += c;
    }
    return out;
  };
  auto identity_text = [](const kesp::FileIdentity& id) {
    return std::string("\t") + (id.exists ? "1" : "0") + "\t" + (id.settled ? "1" : "0") + "\t" +
           std::to_string(id.device) + "\t" + std::to_string(id.inode) + "\t" +
           std::to_string(id.size) + "\t" + std::to_string(id.modified) + "\t" +
           std::to_string(id.changed);
  };
  kesp::Manifest manifest;
  std::map<std::string, std::string> geometry_lines, copy_lines;
  kesp::FileIdentity edge;
  edge.exists = true, edge.settled = false, edge.device = 0, edge.inode = UINT64_MAX, edge.size = 1,
  edge.modified = INT64_MAX, edge.changed = INT64_MIN + 1;
  kesp::GeometryRecord geometry;
  geometry.kind = "GEO";
  geometry.source = std::string(600, 's') + "\\tab\there";
  geometry.selection = "first";
  geometry.source_identity = edge;
  geometry.source_hash = UINT64_MAX;
  geometry.meshes = 0, geometry.faces = 10, geometry.stored_faces = 9;
  geometry.unstored = "1 face of fewer than three vertices (line 6): it makes no triangle\n2 more";
  for (const std::string output : {"geo/b.kgeo", "geo/a\nb.kgeo", "geo/"}) {
    manifest.set(output, geometry);
    geometry_lines[output] =
        "G\t" + escaped(output) + "\t" + escaped(geometry.kind) + "\t" + escaped(geometry.source) +
        "\t" + escaped(geometry.selection) + identity_text(geometry.source_identity) + "\t" +
        std::to_string(geometry.source_hash) + identity_text(geometry.output_identity) + "\t" +
        std::to_string(geometry.output_hash) + "\t0\t10\t9\t" + escaped(geometry.unstored) + "\n";
  }
  for (int k = 0; k < 40000; ++k) {  // some 5 MB: several pieces
    kesp::FileIdentity id;
    id.exists = k % 5 != 0, id.settled = k % 2 == 0, id.device = 2049,
    id.inode = static_cast<uint64_t>(k) * 7919, id.size = static_cast<uint64_t>(k % 1000);
    id.modified = 1798767241059179054 + k, id.changed = k % 3 == 0 ? -k : k;
    const std::string output =
        "sli/s/c" + std::to_string(k % 7) + "/" + std::to_string(k) + (k % 1000 == 0 ? "\r" : "");
    const std::string source = "series/c/" + std::to_string(k);
    manifest.set(output, kesp::CopyRecord{source, id, edge});
    copy_lines[output] = "C\t" + escaped(output) + "\t" + escaped(source) + identity_text(id) +
                         identity_text(edge) + "\n";
  }
  std::string expected = "kesp_manifest 1\t" + escaped(kesp::manifest_program_tag()) + "\n";
  for (const auto& [output, line] : geometry_lines)
    expected += line;
  for (const auto& [output, line] : copy_lines)
    expected += line;
  const uint64_t hash = XXH3_64bits(expected.data(), expected.size());
  expected += "end\t" + std::to_string(geometry_lines.size() + copy_lines.size()) + "\t" +
              std::to_string(hash) + "\n";
  manifest.save(dir.path().string());
  const std::string saved = test::read_file(dir / ".kesp_manifest");
  ASSERT_EQ(saved.size(), expected.size());
  EXPECT_TRUE(saved == expected);
}

// The numbers of a record are read exactly, up to the limits of their fields, and a number past
// them, or anything else in their place, makes the manifest read as none: a record is written
// with the number in question as its inode (unsigned) or its time (signed), sealed as save seals.
TEST(Manifest, NumbersAreReadToTheirLimitsAndNoFurther) {
  test::TempDir dir;
  auto write = [&](const std::string& inode, const std::string& modified) {
    std::string text = "kesp_manifest 1\t";
    for (char c : kesp::manifest_program_tag()) {
      if (c == '\\' || c == '\t' || c == '\n' || c == '\r') text += '\\';
      text += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
    }
    text += "\nC\tsli/s/c/a\ts/c/a\t1\t1\t7\t" + inode + "\t5\t" + modified +
            "\t12\t0\t0\t0\t0\t0\t0\t0\n";
    text += "end\t1\t" + std::to_string(XXH3_64bits(text.data(), text.size())) + "\n";
    test::write_file(dir / ".kesp_manifest", text);
    kesp::Manifest manifest;
    manifest.load(dir.path().string());
    return manifest;
  };
  struct Case {
    std::string inode, modified;
    bool read;
    uint64_t inode_value;
    int64_t modified_value;
  };
  const Case cases[] = {
      {"0", "0", true, 0, 0},
      {"18446744073709551615", "9223372036854775807", true, UINT64_MAX, INT64_MAX},
      {"1844674407370955161", "-9223372036854775807", true, 1844674407370955161u, -INT64_MAX},
      {"9999999999999999999", "1798767241059179054", true, 9999999999999999999u,
       1798767241059179054},
      {"00000000000000000001", "-0", true, 1, 0},
      {"18446744073709551616", "0", false, 0, 0},
      {"99999999999999999999", "0", false, 0, 0},
      {"184467440737095516150", "0", false, 0, 0},
      {"1844674407370955161x", "0", false, 0, 0},
      {"x", "0", false, 0, 0},
      {"", "0", false, 0, 0},
      {"+1", "0", false, 0, 0},
      {"-1", "0", false, 0, 0},
      {"1", "9223372036854775808", false, 0, 0},
      {"1", "-9223372036854775808", false, 0, 0},
      {"1", "--1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("inode '" + c.inode + "', modified '" + c.modified + "'");
    const kesp::Manifest manifest = write(c.inode, c.modified);
    const kesp::CopyRecord* record = manifest.copy("sli/s/c/a");
    ASSERT_EQ(record != nullptr, c.read);
    if (!record) continue;
    EXPECT_EQ(record->source_identity.inode, c.inode_value);
    EXPECT_EQ(record->source_identity.modified, c.modified_value);
  }
}

// A manifest that lets go of its records (at the end of a process) is empty after it, and one
// saved then holds no record.
TEST(Manifest, AbandonedRecordsAreGone) {
  test::TempDir dir;
  kesp::Manifest manifest = sample(dir.path());
  ASSERT_EQ(manifest.size(), 2u);
  manifest.abandon();
  EXPECT_EQ(manifest.size(), 0u);
  EXPECT_EQ(manifest.geometry("geo/m.kgeo"), nullptr);
  manifest.save(dir.path().string());
  kesp::Manifest loaded;
  loaded.load(dir.path().string());
  EXPECT_EQ(loaded.size(), 0u);
}

// Any damage (a byte changed anywhere, a cut, a record count that does not match, another
// program's manifest) makes the whole manifest read as empty: everything is made anew.
TEST(Manifest, DamagedManifestsReadAsNone) {
  test::TempDir dir;
  sample(dir.path()).save(dir.path().string());
  const fs::path file = dir / ".kesp_manifest";
  const std::string good = test::read_file(file);
  std::vector<std::string> damaged = {good.substr(0, good.size() / 2),
                                      good.substr(0, good.size() - 1), "",
                                      "kesp_manifest 1\tother program\nend\t0\t0\n"};
  for (std::size_t at = 0; at < good.size(); at += 7) {
    std::string flipped = good;
    flipped[at] ^= 0x20;
    damaged.push_back(flipped);
  }
  for (const std::string& text : damaged) {
    test::write_file(file, text);
    kesp::Manifest loaded;
    loaded.load(dir.path().string());
    EXPECT_EQ(loaded.size(), 0u) << text;
  }
}

}  // namespace
