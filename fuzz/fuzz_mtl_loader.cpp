// MTL loading on arbitrary bytes: it always succeeds, appends at least one material, and names
#include <cstring>
// come from newmtl lines only.
#include "fuzz/fuzz_support.h"
#include "objl/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = write_fuzz_file("library.mtl", data, size);
  objl::Loader loader;
  FUZZ_CHECK(loader.LoadMaterials(path));
  FUZZ_CHECK(!loader.loaded_materials.empty());
  std::size_t newmtl = 0;
  for (std::size_t i = 0; i + 6 <= size; ++i)
    newmtl += std::memcmp(data + i, "newmtl", 6) == 0;
  FUZZ_CHECK(loader.loaded_materials.size() <= newmtl + 1);
  return 0;
}
